// The stream layer: references, the file adapter's faces and casts, the OS file and the
// routing opener.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "StreamSupport.h"
#include "codec/stream/SFile.h"
#include "codec/stream/SQARFileInterface.h"
#include "codec/stream/SVirtualURLOpener.h"
#include "system/EMemoryFile.h"
#include "system/ERawFile.h"
#include "text/EString.h"

namespace {

using SSystem::SInputStream;
using SSystem::SOutputStream;
using streamtest::Bytes;

// Records that the last reference has gone and does nothing more, so the tests can keep targets on
// the stack and look at them afterwards.
class CountingObject : public SSystem::SObject {
 public:
  void OnUnreferenced() override { ++unreferenced; }
  int unreferenced = 0;
};

// The references to a target form a doubly linked list that starts in the target. A new reference
// goes to the front, so the second one comes first and points on to the older one.
TEST(StreamLayer, ReferencesListAndDetach) {
  CountingObject target;
  SSystem::SReference first(&target);
  SSystem::SReference second(&target);
  EXPECT_EQ(target.GetFirstReference(), &second);
  EXPECT_EQ(second.GetNext(), &first);
  EXPECT_EQ(first.GetPrevious(), &second);
  first.Detach();
  EXPECT_EQ(second.GetNext(), nullptr);
  // One reference is still attached, so the target must not yet be told that it is unreferenced.
  EXPECT_EQ(target.unreferenced, 0);
  // Attaching null lets go of the old target, and as this was its last reference the notification
  // comes exactly once.
  second.Attach(nullptr);
  EXPECT_EQ(target.unreferenced, 1);
  EXPECT_EQ(target.GetFirstReference(), nullptr);
}

// The references outlive the target here. Its destructor has to clear their target and their
// links, or they would keep pointing into a dead object.
TEST(StreamLayer, DestroyingATargetClearsItsReferences) {
  SSystem::SReference first;
  SSystem::SReference second;
  {
    CountingObject target;
    first.Attach(&target);
    second.Attach(&target);
  }
  EXPECT_EQ(first.GetTarget(), nullptr);
  EXPECT_EQ(second.GetTarget(), nullptr);
  EXPECT_EQ(second.GetNext(), nullptr);
  EXPECT_EQ(first.GetPrevious(), nullptr);
}

TEST(StreamLayer, FileAdapterReadsBackWhatItsOutputFaceWrote) {
  EMemoryFile file;
  ASSERT_EQ(file.Create(0), resultSuccess);
  {
    SQARFileInterface adapter(&file);
    SOutputStream* output = adapter.GetOutputStream();
    EXPECT_EQ(output->Write("stream layer", 12), 12u);
    EXPECT_EQ(adapter.GetLength(), 12u);
    // Both faces work on the one position of the wrapped file, which stands at 12 after the write;
    // without this seek the read would find nothing.
    EXPECT_EQ(adapter.Seek(0, FromBegin), 0u);
    char back[16] = {};
    EXPECT_EQ(adapter.GetInputStream()->Read(back, sizeof back), 12u);
    EXPECT_STREQ(back, "stream layer");
    EXPECT_EQ(adapter.GetPosition(), 12u);
    EXPECT_TRUE(adapter.IsOpen());
    EXPECT_FALSE(adapter.IsExisting(u"anything"));
    // The file object was handed in by the caller; an adapter that comes from Duplicate answers
    // true instead.
    EXPECT_FALSE(adapter.IsMadeHere());
  }
  // The adapter is gone; the file object it wrapped is not.
  EXPECT_EQ(file.Seek(7, FromBegin), 7u);
  // Offset 7 is just past "stream ", so 5 bytes remain and the request for 8 is cut short. The
  // zeroed buffer supplies the terminator for the comparison.
  char tail[8] = {};
  EXPECT_EQ(file.Read(tail, sizeof tail), 5u);
  EXPECT_STREQ(tail, "layer");
}

// The adapter inherits QARObject through its input, output and opener faces, so one object has
// several QARObject addresses. DynamicCast must return the address of the face that was asked for.
TEST(StreamLayer, FileAdapterCastsToItsFaces) {
  EMemoryFile file;
  ASSERT_EQ(file.Create(0), resultSuccess);
  file.Write("abc", 3);
  file.Seek(0, FromBegin);
  SQARFileInterface adapter(&file);
  EXPECT_STREQ(adapter.GetClassName(), "SQARFileInterface");

  QARObject* input = adapter.DynamicCast(&SInputStream::classRecord);
  ASSERT_EQ(input, static_cast<QARObject*>(static_cast<SInputStream*>(&adapter)));
  char b[3];
  // This static_cast is valid only because the pointer is the QARObject part of the input face;
  // the one of another face would give a wrong address.
  EXPECT_EQ(static_cast<SInputStream*>(input)->Read(b, 3), 3u);
  EXPECT_EQ(std::string(b, 3), "abc");

  QARObject* output = adapter.DynamicCast(&SOutputStream::classRecord);
  EXPECT_EQ(output, static_cast<QARObject*>(static_cast<SOutputStream*>(&adapter)));
  EXPECT_NE(input, output);
  // These classes lie on the path through the file opener, so casts to them all give that face's
  // QARObject.
  for (const QARClassRecord* record :
       {&SQARFileInterface::classRecord, &SSystem::SFileInterface::classRecord, &SSystem::SFileOpener::classRecord,
        &SSystem::SObject::classRecord, &QARObject::classRecord}) {
    EXPECT_TRUE(adapter.IsDerivedFrom(record)) << record->className;
    EXPECT_EQ(adapter.DynamicCast(record), static_cast<QARObject*>(static_cast<SSystem::SFileOpener*>(&adapter)));
  }
  // Asked through the input face, the object still answers for its whole class and knows the
  // output face beside it.
  EXPECT_TRUE(static_cast<SInputStream*>(input)->IsDerivedFrom(&SOutputStream::classRecord));
  // SFile is another implementation of the file interface and not a base of the adapter, so the
  // cast yields null.
  EXPECT_FALSE(adapter.IsDerivedFrom(&SSystem::SFile::classRecord));
  EXPECT_EQ(adapter.DynamicCast(&SSystem::SFile::classRecord), nullptr);
}

TEST(StreamLayer, FileAdapterDuplicatesAndOpensRelativeFiles) {
  const auto directory = std::filesystem::temp_directory_path() / "qar-stream-adapter";
  std::filesystem::create_directories(directory);
  // The unnamed streams are destroyed at the end of their statements, so the contents are written
  // out before the files are opened below.
  std::ofstream(directory / "base.bin") << "base";
  std::ofstream(directory / "other.bin") << "other";
  ERawFile base;
  ASSERT_EQ(base.Open((directory / "base.bin").string().c_str(), openRead | openShareRead), resultSuccess);
  SQARFileInterface adapter(&base);

  SSystem::SFileInterface* copy = adapter.Duplicate();
  ASSERT_NE(copy, nullptr);
  EXPECT_TRUE(static_cast<SQARFileInterface*>(copy)->IsMadeHere());
  EXPECT_EQ(copy->GetLength(), 4u);
  // Duplicate and OpenRelative hand over ownership of what they return, so the caller deletes it.
  delete copy;

  // The name is looked up beside base.bin and not in the working directory, which holds no such
  // file.
  SQARFileInterface* other = adapter.OpenRelative(u"other.bin", openRead | openShareRead);
  ASSERT_NE(other, nullptr);
  char b[5];
  EXPECT_EQ(other->GetInputStream()->Read(b, 5), 5u);
  EXPECT_EQ(std::string(b, 5), "other");
  delete other;
  EXPECT_EQ(adapter.OpenRelative(u"missing.bin", openRead), nullptr);
  // Closed before the directory is removed, because Windows does not normally delete a file that
  // is still open.
  base.Close();
  std::filesystem::remove_all(directory);
}

// Gives the char16_t form that SFile takes, whatever character type the platform uses for its
// paths.
std::u16string Wide(const std::filesystem::path& path) { return path.u16string(); }

TEST(StreamLayer, PathsResolveAgainstTheFilesDirectory) {
  struct Case {
    const char16_t* base;
    const char16_t* path;
    const char16_t* resolved;
  };
  // A plain relative path replaces what follows the last separator of the base, and its own
  // slashes are left as they are. A leading backslash keeps only the drive, a path with a drive or
  // a leading slash under a Unix base is taken whole, and a base without a directory adds nothing.
  const Case cases[] = {
      {u"C:\\game\\data\\a.bin", u"b.bin", u"C:\\game\\data\\b.bin"},
      {u"C:\\game\\data\\a.bin", u"sub/b.bin", u"C:\\game\\data\\sub/b.bin"},
      {u"C:\\game\\data\\a.bin", u"\\root.bin", u"C:\\root.bin"},
      {u"C:\\game\\data\\a.bin", u"D:\\x.bin", u"D:\\x.bin"},
      {u"/srv/game/a.bin", u"b.bin", u"/srv/game/b.bin"},
      {u"/srv/game/a.bin", u"/etc/x", u"/etc/x"},
      {u"a.bin", u"b.bin", u"b.bin"},
  };
  for (const Case& c : cases) {
    EWideString base;
    base += c.base;
    EXPECT_TRUE(SSystem::SFile::ResolvePath(base, c.path) == c.resolved) << EString(c.path).GetString();
  }
}

TEST(StreamLayer, OSFileWorksAndResolvesItsOperations) {
  const auto directory = std::filesystem::temp_directory_path() / "qar-stream-file";
  // Clears what an earlier run may have left; otherwise the directories could exist and the first
  // Open would succeed.
  std::filesystem::remove_all(directory);
  const std::u16string path = Wide(directory / "deep" / "er" / "first.bin");

  SSystem::SFile file;
  // Without 0x80 the missing directories are not made.
  EXPECT_EQ(file.Open(path.c_str(), SSystem::sfileCreate | SSystem::sfileWrite), resultFailure);
  ASSERT_EQ(file.Open(path.c_str(), SSystem::sfileCreate | SSystem::sfileCreateDirectories | SSystem::sfileRead |
                                        SSystem::sfileWrite),
            resultSuccess);
  EXPECT_TRUE(file.IsOpen());
  EXPECT_EQ(file.GetOutputStream()->Write("0123456789", 10), 10u);
  EXPECT_EQ(file.GetLength(), 10u);
  // Four bytes back from the end of ten is position 6, so the read below returns the last four
  // digits.
  EXPECT_EQ(file.Seek(-4, FromEnd), 6u);
  char b[4];
  EXPECT_EQ(file.GetInputStream()->Read(b, 4), 4u);
  EXPECT_EQ(std::string(b, 4), "6789");
  EXPECT_EQ(file.Seek(5, FromBegin), 5u);
  // Cuts the file at the current position, so the seek to 5 just before decides the new length.
  EXPECT_EQ(file.SetEndOfFile(), resultSuccess);
  EXPECT_EQ(file.GetLength(), 5u);

  // The fourth field is the day of the week and is deliberately not the true one: reading the time
  // back gives 4, worked out from the date, with Sunday as 0. The date is a leap day.
  SSystem::SFileTime time{2024, 2, 29, 0, 13, 45, 30, 250};
  ASSERT_EQ(file.SetFileTime(time), resultSuccess);
  SSystem::SFileTime back;
  ASSERT_EQ(file.GetFileTime(back), resultSuccess);
  EXPECT_EQ(back.year, 2024);
  EXPECT_EQ(back.month, 2);
  EXPECT_EQ(back.day, 29);
  EXPECT_EQ(back.dayOfWeek, 4);  // a Thursday
  EXPECT_EQ(back.hour, 13);
  EXPECT_EQ(back.minute, 45);
  EXPECT_EQ(back.second, 30);
  EXPECT_EQ(back.millisecond, 250);

  SSystem::SFileInterface* copy = file.Duplicate();
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->GetLength(), 5u);
  delete copy;

  // Operations of an open file take their paths relative to its directory.
  SSystem::SFileInterface* second = file.OpenFile(u"second.txt", SSystem::sfileCreate | SSystem::sfileWrite);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->GetOutputStream()->Write("x", 1), 1u);
  // Deleting the object closes the file, so that its size is final and it can be moved further
  // down.
  delete second;
  EXPECT_TRUE(file.IsExisting(u"second.txt"));
  SSystem::SFileStatus status;
  ASSERT_EQ(file.GetFileStatus(u"second.txt", status), resultSuccess);
  EXPECT_EQ(status.size, 1u);
  EXPECT_FALSE(status.directory);
  EXPECT_EQ(file.CreateDirectory(u"sub", false), resultSuccess);
  ASSERT_EQ(file.GetFileStatus(u"sub", status), resultSuccess);
  EXPECT_TRUE(status.directory);

  EObjArray<EWideString> names;
  file.ListFiles(names, u"*.txt");
  ASSERT_EQ(names.GetCount(), 1u);
  EXPECT_TRUE(*names[0] == u"second.txt");
  names.RemoveAll();
  file.ListFiles(names, u"*");
  // The two files are first.bin and second.txt; the directory "sub" is not listed among files.
  EXPECT_EQ(names.GetCount(), 2u);
  names.RemoveAll();
  // The question mark stands for one character, so "s?b" matches "sub".
  file.ListDirectories(names, u"s?b");
  ASSERT_EQ(names.GetCount(), 1u);
  EXPECT_TRUE(*names[0] == u"sub");

  // The order matters from here: the moved file makes "sub" non-empty, so its removal is refused
  // until that file has been deleted.
  EXPECT_EQ(file.MoveFile(u"second.txt", u"sub/moved.txt"), resultSuccess);
  EXPECT_FALSE(file.IsExisting(u"second.txt"));
  EXPECT_EQ(file.RemoveDirectory(u"sub"), resultFailure);  // not empty
  EXPECT_EQ(file.DeleteFile(u"sub/moved.txt"), resultSuccess);
  EXPECT_EQ(file.RemoveDirectory(u"sub"), resultSuccess);
  EWideString full;
  EXPECT_EQ(file.GetFullPath(full, u"first.bin"), resultSuccess);
  // "first.bin" itself has 9 characters, so a longer result shows that a directory was put in
  // front.
  EXPECT_GT(full.GetLength(), 9u);

  file.Close();
  EXPECT_FALSE(file.IsOpen());
  // A closed file has nothing to duplicate, and the answer is null rather than an unopened object.
  EXPECT_EQ(file.Duplicate(), nullptr);
  std::filesystem::remove_all(directory);
}

// A file's time reads the same from the open file and from the status of its path: both local.
// The zone is set nine hours from UTC where the process can choose it, so that a time in UTC
// shows.
TEST(StreamLayer, TheTimeOfAFileAndOfItsStatusAgree) {
#ifndef _WIN32
  const char* zone = std::getenv("TZ");
  // Copied because setenv may invalidate the text that getenv returned. After that, the pointer
  // serves only to tell whether the variable was set.
  std::string saved = zone != nullptr ? zone : "";
  // POSIX counts the offset westwards, so -9 means nine hours ahead of UTC. The 23:45:30 set below
  // is 14:45:30 in UTC, and a time left unconverted would show in the hour.
  setenv("TZ", "JST-9", 1);
  // Makes the C library read the changed variable before any time is converted.
  tzset();
#endif
  const auto directory = std::filesystem::temp_directory_path() / "qar-stream-time";
  std::filesystem::remove_all(directory);
  std::filesystem::create_directories(directory);
  SSystem::SFile file;
  ASSERT_EQ(file.Open(Wide(directory / "a.bin").c_str(), SSystem::sfileCreate | SSystem::sfileWrite), resultSuccess);
  // Near midnight, so that an offset of hours changes the day too.
  const SSystem::SFileTime set{2024, 2, 29, 4, 23, 45, 30, 0};
  ASSERT_EQ(file.SetFileTime(set), resultSuccess);
  SSystem::SFileTime opened;
  ASSERT_EQ(file.GetFileTime(opened), resultSuccess);
  SSystem::SFileStatus status;
  ASSERT_EQ(file.GetFileStatus(u"a.bin", status), resultSuccess);
  file.Close();
  for (const SSystem::SFileTime& time : {opened, status.modified}) {
    // Comparing the fields as one list shows the whole time when it fails. Milliseconds are left
    // out of it.
    EXPECT_EQ(std::vector<int>({time.year, time.month, time.day, time.dayOfWeek, time.hour, time.minute, time.second}),
              std::vector<int>({2024, 2, 29, 4, 23, 45, 30}));
  }
  std::filesystem::remove_all(directory);
#ifndef _WIN32
  // An unset variable and an empty one are different states, so the variable is removed if it was
  // not there before.
  if (zone != nullptr) setenv("TZ", saved.c_str(), 1);
  else unsetenv("TZ");
  tzset();
#endif
}

// A bare file interface answers nothing about the file system.
TEST(StreamLayer, BareInterfaceAnswersNothing) {
  EMemoryFile memory;
  memory.Create(0);
  SQARFileInterface adapter(&memory);
  SSystem::SFileInterface& face = adapter;
  SSystem::SFileStatus status;
  EObjArray<EWideString> names;
  // A name put in beforehand shows that ListFiles empties the array, and does not merely add
  // nothing to it.
  names.Add(new EWideString(u'x'));
  face.ListFiles(names, u"*");
  EXPECT_EQ(names.GetCount(), 0u);
  EXPECT_EQ(face.GetFileStatus(u".", status), resultFailure);
  EXPECT_EQ(face.DeleteFile(u"x"), resultFailure);
  EXPECT_EQ(face.MoveFile(u"x", u"y"), resultFailure);
  // The interface returns itself, as the same address.
  EXPECT_EQ(face.GetFileInterface(), &face);
}

// Says yes to any path and keeps the text it was given, so a test can tell both that it was asked
// and how the path was rewritten.
class RecordingOpener : public SSystem::SFileOpener {
 public:
  bool IsExisting(const char16_t* path) override {
    seen = path;
    return true;
  }
  std::u16string seen;
};

TEST(StreamLayer, VirtualOpenerRoutesByPrefix) {
  // Declared before the opener that points to it, so it is destroyed after it.
  RecordingOpener archive;
  SSystem::SVirtualURLOpener opener;
  ASSERT_EQ(opener.AddOpener(u"arc:", &archive), resultSuccess);
  // The prefix matches regardless of case, and both separators after it are removed along with it;
  // the slash inside the path stays.
  EXPECT_TRUE(opener.IsExisting(u"ARC:\\/data/file.bin"));
  EXPECT_EQ(archive.seen, u"data/file.bin");
  // Other paths go to the OS.
  archive.seen.clear();
  // The recording opener would have answered true, so false together with an empty record shows
  // that it was passed over.
  EXPECT_FALSE(opener.IsExisting(u"no-such-file-anywhere.bin"));
  EXPECT_TRUE(archive.seen.empty());
  EXPECT_STREQ(opener.GetClassName(), "SSystem::SVirtualURLOpener");
}

}  // namespace
