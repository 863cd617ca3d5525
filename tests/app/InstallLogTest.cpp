#include <gtest/gtest.h>

#include <string>

#include "app/EInstallLog.h"
#include "system/EMemoryFile.h"
#include "text/CodeConv.h"
#include "text/EString.h"

namespace {

std::u16string Str(const EWideString& s) { return std::u16string(s.GetText(), s.GetLength()); }

// A log as the game's installer leaves it, with the text encoded as `encoding` and the
// declaration naming `name` (none for a null name).
std::string GameLog(int encoding, const char* name) {
  std::u16string text(
      u"<setup name=\"\u30CD\u30E0\u30EA\u30AB\">\r\n"
      u"\t<directory path=\"C:\\Program Files\\\u30CD\u30E0\u30EA\u30AB\">\r\n"
      u"\t\t<file path=\"game.exe\"/>\r\n"
      u"\t\t<file path=\"\u30C7\u30FC\u30BF.dat\"/>\r\n"
      u"\t\t<directory path=\"save\"/>\r\n"
      u"\t</directory>\r\n"
      u"</setup>\r\n");
  EString bytes;
  EncodeText(encoding, bytes, EWideString(text.c_str()));
  std::string log = name != nullptr ? std::string("<?xml version=\"1.0\" encoding=\"") + name + "\"?>\r\n" : "";
  return log + std::string(bytes.GetText(), bytes.GetLength());
}

EMemoryFile* FileOf(const std::string& bytes) {
  auto* file = new EMemoryFile();
  file->Create(static_cast<std::uint32_t>(bytes.size()) + 1);
  file->Write(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
  file->Seek(0, FromBegin);
  return file;
}

std::string Content(EMemoryFile& file) {
  return std::string(reinterpret_cast<const char*>(file.GetBuffer()), file.GetLength());
}

std::u16string FileNames(EDescription& directory) {
  std::u16string names;
  for (std::uint32_t i = 0; i < directory.GetChildCount(); ++i) {
    EDescription* child = directory.GetChildAt(i);
    if (Str(child->GetTag()) == u"file") names += Str(child->GetAttrString(u"path", nullptr)) + u";";
  }
  return names;
}

// The bookkeeping of one directory level: read, record, write back over the old text.
std::string RecordFiles(const std::string& before, std::initializer_list<const char16_t*> names) {
  EMemoryFile* file = FileOf(before);
  EInstallLog log;
  log.ReadLog(*file);
  EDescription* directory = log.FindDirectoryNode(u"C:\\Program Files\\\u30CD\u30E0\u30EA\u30AB");
  EXPECT_NE(directory, nullptr);
  for (const char16_t* name : names)
    if (directory != nullptr) log.AddFileEntry(*directory, name);
  file->Seek(0, FromBegin);
  log.WriteLog(*file);
  file->SetEndOfFile();
  std::string after = Content(*file);
  delete file;
  return after;
}

TEST(InstallLog, LogsInEveryEncodingAreReadRecordedAndWrittenAsUTF8) {
  struct Case {
    int encoding;
    const char* declared;
  } cases[] = {{encodingShiftJIS, "shift_jis"},
               {encodingEUCJP, "euc-jp"},
               {encodingUTF8, "utf-8"},
               {encodingUTF8, nullptr},
               {encodingISO2022JP, "iso-2022-jp"}};
  for (const Case& c : cases) {
    std::string once = RecordFiles(GameLog(c.encoding, c.declared), {u"patch.dat", u"\u30C7\u30FC\u30BF.dat"});
    EXPECT_EQ(once.rfind("<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<setup name=\"\xE3\x83\x8D", 0), 0u) << once;
    // A second run finds everything recorded already; the text stays the same.
    std::string twice = RecordFiles(once, {u"PATCH.DAT", u"game.exe"});
    EXPECT_EQ(twice, once);
    EMemoryFile* file = FileOf(twice);
    EInstallLog log;
    EXPECT_EQ(log.ReadLog(*file), LogRead::whole);
    EDescription* directory = log.FindDirectoryNode(u"c:\\PROGRAM FILES\\\u30CD\u30E0\u30EA\u30AB");
    ASSERT_NE(directory, nullptr);
    EXPECT_EQ(FileNames(*directory), u"game.exe;\u30C7\u30FC\u30BF.dat;patch.dat;");
    delete file;
  }
}

TEST(InstallLog, RewritingAShorterLogLeavesNoStaleBytes) {
  std::string padded = GameLog(encodingUTF8, "utf-8") + std::string(4000, ' ');
  std::string after = RecordFiles(padded, {});
  EXPECT_LT(after.size(), padded.size());
  EXPECT_EQ(after.substr(after.size() - 10), "</setup>\r\n");
}

TEST(InstallLog, DirectoriesAreFoundDirectlyOrThroughNesting) {
  EMemoryFile* file = FileOf(
      "<?xml version=\"1.0\"?>"
      "<other><directory path=\"C:\\Games\\X\"/></other>"
      "<SETUP>"
      "  <directory path=\"c:\\games\\x\"><file path=\"a\"/></directory>"
      "  <directory path=\"D:\\Games\"><directory path=\"Y\"/></directory>"
      "  <directory path=\"E:\\Game\"><directory path=\"s\\Z\"/></directory>"
      "  <Directory path=\"F:\\Q\"/>"
      "  <directory><directory path=\"G:\\W\"/></directory>"
      "</SETUP>");
  EInstallLog log;
  EXPECT_EQ(log.ReadLog(*file), LogRead::notWhole);  // two top-level elements: searched, but never rewritten
  struct Case {
    const char16_t* path;
    const char16_t* found;  // the "path" of the element found, null for none
  } cases[] = {
      {u"C:\\Games\\X", u"c:\\games\\x"}, {u"D:\\Games\\Y", u"Y"}, {u"d:\\games\\y", u"Y"},
      {u"E:\\Games\\Z", u"s\\Z"},         {u"F:\\Q", nullptr},     {u"G:\\W", u"G:\\W"},
      {u"D:\\Games\\Y\\Z", nullptr},      {u"C:\\Games", nullptr},
  };
  for (const Case& c : cases) {
    EDescription* found = log.FindDirectoryNode(c.path);
    if (c.found == nullptr) {
      EXPECT_EQ(found, nullptr) << EString(c.path).GetText();
    } else {
      ASSERT_NE(found, nullptr) << EString(c.path).GetText();
      EXPECT_EQ(Str(found->GetAttrString(u"path", nullptr)), c.found);
    }
  }
  EInstallLog empty;
  EXPECT_EQ(empty.FindDirectoryNode(u"C:\\Games\\X"), nullptr);
  EXPECT_STREQ(log.GetClassName(), "EDescription");
  delete file;
}

// The search meets directory elements in document order however they are indexed: a beginning
// of the path met first leads, the first of equal names is found, and what is added or removed,
// by the log's operations or by other means, is found or not from then on.
TEST(InstallLog, DirectoriesAreFoundInDocumentOrderAsTheTreeChanges) {
  EMemoryFile* file = FileOf(
      "<?xml version=\"1.0\"?><setup>"
      "<directory path=\"H:\\Game\"><directory path=\"s\"/><directory path=\"Data\" n=\"1\"/></directory>"
      "<directory path=\"H:\\Games\"/>"
      "<directory path=\"H:\\Game\"><directory path=\"data\" n=\"2\"/></directory>"
      "</setup>");
  EInstallLog log;
  ASSERT_EQ(log.ReadLog(*file), LogRead::whole);
  EDescription* games = log.FindDirectoryNode(u"H:\\Games");
  ASSERT_NE(games, nullptr);
  EXPECT_EQ(Str(games->GetAttrString(u"path", nullptr)), u"s");
  EDescription* data = log.FindDirectoryNode(u"h:\\game\\DATA");
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->GetAttrInteger(u"n", 0), 1);

  EDescription* game = log.TopDirectoryNode();
  ASSERT_NE(game, nullptr);
  EXPECT_EQ(log.AddDirectoryEntry(*game, u"DATA"), data);
  EDescription* added = log.AddDirectoryEntry(*game, u"new");
  ASSERT_NE(added, nullptr);
  EXPECT_EQ(game->GetChildCount(), 3u);
  EXPECT_EQ(log.FindNestedDirectory(*game, u"NEW"), added);
  EXPECT_EQ(log.AddDirectoryEntry(*game, u"New"), added);
  EXPECT_EQ(log.FindNestedDirectory(*game, u"new\\deeper"), nullptr);
  log.RemoveEntries(*game, u"directory", u"new");
  EXPECT_EQ(log.FindNestedDirectory(*game, u"new"), nullptr);
  auto* other = new EDescription();
  other->SetTag(u"directory");
  other->SetAttrString(u"path", u"other");
  game->AddChild(other);
  EXPECT_EQ(log.FindNestedDirectory(*game, u"OTHER"), other);
  delete file;
}

// Logs with and without a declaration are XML: backslashes are path separators. A log without
// one whose values double their backslashes may be in the escape form, and is not taken as read.
TEST(InstallLog, LogsWithoutDeclarationAreReadAsXML) {
  const std::string paths =
      "<setup><directory path=\"C:\\Games\\\xE3\x83\x8D\xE3\x83\xA0\xE3\x83\xAA\xE3\x82\xAB\\nemurika\">"
      "<file path=\"tools\\x41.exe\"/><file path=\"\\\\server\\share\\a.dat\"/></directory></setup>";
  struct Case {
    std::string bytes;
    LogRead result;
  } cases[] = {
      {paths, LogRead::whole},
      {"<?xml version=\"1.0\"?>" + paths, LogRead::whole},
      {"\xEF\xBB\xBF" + paths, LogRead::whole},
      {"<setup><directory path=\"C:\\\\Games\"/></setup>", LogRead::notWhole},
  };
  for (const Case& c : cases) {
    EMemoryFile* file = FileOf(c.bytes);
    EInstallLog log;
    EXPECT_EQ(log.ReadLog(*file), c.result) << c.bytes;
    delete file;
    if (c.result != LogRead::whole) continue;
    EDescription* directory = log.FindDirectoryNode(u"C:\\Games\\\u30CD\u30E0\u30EA\u30AB\\nemurika");
    ASSERT_NE(directory, nullptr) << c.bytes;
    EXPECT_EQ(FileNames(*directory), u"tools\\x41.exe;\\\\server\\share\\a.dat;");
  }
}

TEST(InstallLog, FileEntriesAreAddedOncePerNameIgnoringASCIICase) {
  EDescription directory;
  directory.SetTag(u"directory");
  auto* odd = new EDescription();
  odd->SetTag(u"File");
  odd->SetAttrString(u"path", u"b.dat");
  directory.AddChild(odd);
  EInstallLog log;
  log.AddFileEntry(directory, u"a.dat");
  log.AddFileEntry(directory, u"A.DAT");
  log.AddFileEntry(directory, u"b.dat");
  log.AddFileEntry(directory, u"\u00E4.dat");
  log.AddFileEntry(directory, u"\u00C4.dat");
  EXPECT_EQ(directory.GetChildCount(), 5u);
  EXPECT_EQ(FileNames(directory), u"a.dat;b.dat;\u00E4.dat;\u00C4.dat;");
  EXPECT_EQ(directory.GetChildAt(1)->GetParent(), &directory);
}

}  // namespace

namespace {

// The names recorded so far are known without comparing each new one with every element; a
// directory changed by other means since (an element added or replaced) is looked at again, and
// a log read anew starts from its own elements.
TEST(InstallLog, RecordedNamesFollowTheDirectoryAsItIsNow) {
  EInstallLog log;
  EMemoryFile* file = FileOf(GameLog(encodingUTF8, "utf-8"));
  ASSERT_EQ(log.ReadLog(*file), LogRead::whole);
  EDescription* directory = log.FindDirectoryNode(u"C:\\Program Files\\\u30CD\u30E0\u30EA\u30AB");
  ASSERT_NE(directory, nullptr);
  log.AddFileEntry(*directory, u"GAME.EXE");
  log.AddFileEntry(*directory, u"new.dat");
  auto* added = new EDescription();
  added->SetTag(u"file");
  added->SetAttrString(u"path", u"other.dat");
  directory->AddChild(added);
  log.AddFileEntry(*directory, u"OTHER.dat");
  log.AddFileEntry(*directory, u"New.Dat");
  directory->GetChildAt(0)->SetAttrString(u"path", u"renamed.exe");
  log.AddFileEntry(*directory, u"game.exe");
  EXPECT_EQ(FileNames(*directory), u"renamed.exe;\u30C7\u30FC\u30BF.dat;new.dat;other.dat;game.exe;");

  file->Seek(0, FromBegin);
  ASSERT_EQ(log.ReadLog(*file), LogRead::whole);
  directory = log.FindDirectoryNode(u"C:\\Program Files\\\u30CD\u30E0\u30EA\u30AB");
  ASSERT_NE(directory, nullptr);
  log.AddFileEntry(*directory, u"new.dat");
  EXPECT_EQ(FileNames(*directory), u"game.exe;\u30C7\u30FC\u30BF.dat;new.dat;");
  delete file;
}

}  // namespace
