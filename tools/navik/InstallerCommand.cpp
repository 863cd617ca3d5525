// navik installer: a patch installer made from the prebuilt stub, without a compiler: the archive
// and the game's identity are written into a copy of the stub as resources.
#include "tools/navik/InstallerCommand.h"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "app/PatchProcedure.h"
#include "codec/stream/CRC32.h"
#include "platform/Directory.h"
#include "platform/File.h"
#include "platform/Module.h"
#include "system/ERawFile.h"
#include "system/EXEImageFileObject.h"
#include "text/EString.h"
#include "tools/navik/ArchiveText.h"
#include "tools/navik/PackCommand.h"
#include "tools/navik/TestCommand.h"

namespace navik {

// Declared ahead because RunInstaller names the command in its usage errors, while the definition
// at the end names RunInstaller. Without extern a const object would be local to this source file.
extern const Command installerCommand;

namespace {

constexpr const char* stubName = "patch-stub.exe";
constexpr const char* sideExtension = ".nvk";
// The stub's own resources (icon, dialogs, version, manifest) and the identity fit in this
// beside the archive, with room to spare.
constexpr std::uint64_t roomForTheStubsResources = 1u << 20;
// 2147483647, one byte less than 2 GiB. LargestEmbeddedArchive takes the room for the stub's other
// resources off this.
constexpr std::uint64_t largestResourceSection = 0x7FFFFFFF;
constexpr std::uint32_t copyChunk = 1u << 20;
constexpr std::uint16_t japanese = 0x0411;
constexpr std::uint16_t versionType = 16;

// The stub: --stub, else beside this program (as the Windows package has it), else in the
// share/navik/ of an installed navik's prefix (bin/navik and share/navik/), else the one the build
// tree made.
std::string FindStub(const Arguments& arguments) {
  // A stub that was asked for is taken without a look at the disk, so a wrong path fails in
  // LoadStub under the name the user gave instead of falling back to another stub.
  if (const std::string* stub = arguments.Value("--stub")) return *stub;
  std::string here = platform::DirectoryOf(platform::ModulePath());
  // The name is appended as it is: DirectoryOf has to return its path with the closing separator.
  std::string beside = here + stubName;
  if (platform::FileExists(beside)) return beside;
  std::string installed = here + "../share/navik/" + stubName;
  if (platform::FileExists(installed)) return installed;
#ifdef QAR_BUILT_STUB
  if (platform::FileExists(QAR_BUILT_STUB)) return QAR_BUILT_STUB;
#endif
  // Nothing was found. The path beside the program is returned all the same, so that the failure
  // to load it names a place where the stub can be put.
  return beside;
}

// Creates the file and writes the bytes in one call. The length passes through 32 bits but the
// result is compared with the full size, so an image of 4 GiB or more is reported as a failure and
// not cut silently. The file is closed here because the caller opens it again by its path to check
// it.
Status WriteWhole(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  ERawFile file;
  if (file.Open(path.c_str(), openCreate | openWrite) != resultSuccess) return Status::Failure("cannot write " + path);
  if (file.Write(bytes.data(), static_cast<std::uint32_t>(bytes.size())) != bytes.size())
    return Status::Failure("writing " + path + " failed");
  file.Close();
  return {};
}

// Copies the open `from` whole into the open `to`.
Status CopyWhole(ERawFile& from, ERawFile& to, const std::string& what) {
  // The length is counted in 64 bits and the data moves in pieces of 1 MiB, so an archive of
  // several gigabytes never has to fit in memory. A length of 2621440 bytes goes as 1048576,
  // 1048576 and 524288. An empty file copies nothing and succeeds; a short read or write ends the
  // copy.
  std::vector<std::uint8_t> chunk(copyChunk);
  for (std::uint64_t left = from.GetLength64(); left > 0;) {
    std::uint32_t want = left < copyChunk ? static_cast<std::uint32_t>(left) : copyChunk;
    if (from.Read(chunk.data(), want) != want) return Status::Failure("cannot read " + what);
    if (to.Write(chunk.data(), want) != want) return Status::Failure("cannot write the copy of " + what);
    left -= want;
  }
  return {};
}

// The name of the side archive of the installer `output`: its file name, ".nvk" for ".exe".
std::string SideName(const std::string& output) {
  // "out/patch.EXE" gives "patch.nvk", since the case of the extension does not matter. Another
  // extension is kept: "patch.v2" gives "patch.v2.nvk", and a name without a dot just gets the new
  // extension.
  std::string name = output.substr(platform::DirectoryOf(output).size());
  std::size_t dot = name.rfind('.');
  if (dot != std::string::npos && EString(name.substr(dot).c_str()).CompareNoCase(".exe") == 0) name.resize(dot);
  return name + sideExtension;
}

// Reads the written installer back as the stub will: the identity, the archive against its
// digest, the archive's root; and the version resource.
Status CheckInstaller(const std::string& path, const PatchIdentity& identity) {
  PatchEvents unheard;
  PatchProcedure run(unheard);
  if (Status opened = run.OpenPatchArchive(path.c_str()); opened.Failed()) return opened;
  const PatchIdentity& read = run.GetIdentity();
  // Both sides must be present or both absent. The order of the tests matters: identity.side is
  // looked into only after the first has shown that it exists whenever read.side does.
  bool sameSide = read.side.has_value() == identity.side.has_value() &&
                  (!read.side || (read.side->name == identity.side->name && read.side->size == identity.side->size));
  // Of the manifest only its presence is compared. A field added to PatchIdentity needs its
  // comparison here, or its loss in the written resource goes unnoticed.
  if (read.title != identity.title || read.version != identity.version || read.key != identity.key ||
      read.year != identity.year || read.maker != identity.maker || read.digest != identity.digest || !sameSide ||
      read.manifest.has_value() != identity.manifest.has_value())
    return Status::Failure("the written installer does not read back as written");
  // The image reads through this file, so the file is declared first and outlives it. Type, id and
  // language must be the ones under which InstallerMaker::Write stores the version resource.
  ERawFile file;
  EXEImageFileObject image;
  if (file.Open(path.c_str(), openRead | openShareRead) != resultSuccess ||
      image.OpenPEImageFile(&file) != resultSuccess ||
      image.OpenResource(PEResourceId(versionType), PEResourceId(1), japanese) != resultSuccess)
    return Status::Failure("the written installer has no version resource");
  return {};
}

// A text option: not empty, no control characters.
int ReadText(const Command& command, const Arguments& arguments, const char* option, std::string& value) {
  const std::string* given = arguments.Value(option);
  // An option that is not given leaves the value alone, so the caller's default stays.
  if (given == nullptr) return exitOk;
  bool usable = !given->empty();
  // The cast keeps the bytes of Japanese text usable: where char is signed, 0x83 is -125 and would
  // fall below 0x20.
  for (char c : *given) usable = usable && static_cast<unsigned char>(c) >= 0x20 && c != 0x7F;
  if (!usable) return UsageError(command, std::string(option) + " needs a text without control characters");
  value = *given;
  return exitOk;
}

// Reads the options, loads the stub, packs a directory into a temporary archive and hands the
// result to InstallerMaker::Write. The options and the stub come first because they are quick to
// check, while packing can take long. Needs one positional argument.
int RunInstaller(const Arguments& arguments) {
  const std::string& source = arguments.positional[0];
  const std::string* output = arguments.Value("--output");
  if (output == nullptr || output->empty()) return UsageError(installerCommand, "-o INSTALLER is required");
  PackOptions packing;
  if (int code = ReadEncodeOption(installerCommand, arguments, packing.encodeType); code != exitOk) return code;
  PatchIdentity identity;
  if (int code = ReadIdentityOptions(installerCommand, arguments, identity); code != exitOk) return code;

  // The stub first: a wrong one fails before any packing.
  InstallerMaker maker;
  if (Status loaded = maker.LoadStub(arguments); loaded.Failed()) return ReportFailure(loaded);

  std::string absolute = platform::FullPathName(output->c_str());
  // The temporary archive is made in the installer's own directory, where a side archive belongs,
  // so Write can move it into place instead of copying it.
  std::string directory = platform::DirectoryOf(absolute.empty() ? *output : absolute);
  std::optional<TemporaryFile> packed;
  if (platform::GetEntryKind(source.c_str()) == platform::EntryKind::directory) {
    packed.emplace(directory.c_str());
    if (packed->Path().empty()) return ReportFailure(Status::Failure("cannot write in the directory of " + *output));
    if (Status done = PackDirectory(source, packed->Path(), packing); done.Failed()) return ReportFailure(done);
  } else if (!platform::FileExists(source)) {
    return ReportFailure(Status::Failure(source + " is neither a directory nor an archive"));
  }
  // The pointer tells Write whose archive it is: a packed one is temporary and may be moved away,
  // while null marks the user's own file, which must stay where it is.
  if (Status written = maker.Write(packed ? packed->Path() : source, packed ? &*packed : nullptr, *output, identity);
      written.Failed())
    return ReportFailure(written);
  return exitOk;
}

}  // namespace

// Without the variable the limit is 2147483647 - 1048576 = 2146435071 bytes. A lower value in the
// variable lets the side archive be exercised with small files; text that does not start with a
// number reads as 0, which sends every archive that is not empty to the side.
std::uint64_t LargestEmbeddedArchive() {
  if (const char* lowered = std::getenv("NAVIK_TEST_LARGEST_EMBEDDED")) return std::strtoull(lowered, nullptr, 10);
  return largestResourceSection - roomForTheStubsResources;
}

int ReadIdentityOptions(const Command& command, const Arguments& arguments, PatchIdentity& identity) {
  // Each option is paired with the member it fills, and the first unusable text ends the reading
  // with its exit code.
  for (auto [option, field] : {std::pair{"--title", &PatchIdentity::title},
                               std::pair{"--version", &PatchIdentity::version}, std::pair{"--key", &PatchIdentity::key},
                               std::pair{"--year", &PatchIdentity::year}, std::pair{"--maker", &PatchIdentity::maker}})
    if (int code = ReadText(command, arguments, option, identity.*field); code != exitOk) return code;
  // Done after the loop because the default key needs the final title. A key without a backslash,
  // such as "Game", is put under patchUninstallRoot; one with a backslash, such as
  // "SOFTWARE\Game", is taken as a whole path.
  if (!arguments.Value("--key")) identity.key = std::string(patchUninstallRoot) + identity.title;
  else if (identity.key.find('\\') == std::string::npos) identity.key = patchUninstallRoot + identity.key;
  return exitOk;
}

Status InstallerMaker::LoadStub(const Arguments& arguments) {
  stubPath_ = FindStub(arguments);
  dropSignature_ = arguments.Has("--drop-signature");
  if (Status loaded = writer_.Load(stubPath_.c_str()); loaded.Failed())
    return Status::Failure("the stub " + stubPath_ + ": " + loaded.GetMessage());
  // A trial build whose image is thrown away. It brings out a stub that cannot be rewritten, such
  // as a signed one without --drop-signature, before the time for packing is spent.
  std::vector<std::uint8_t> image;
  if (Status trial = writer_.Build(image, dropSignature_); trial.Failed())
    return Status::Failure("the stub " + stubPath_ + ": " + trial.GetMessage() +
                           (dropSignature_ ? "" : " (--drop-signature writes it unsigned)"));
  return {};
}

// Needs a LoadStub that succeeded. The identity is a copy because the digest and the side archive
// are filled in here. The installer's target is replaced as the last step that can fail, so an
// earlier failure leaves the installer that was there untouched.
Status InstallerMaker::Write(const std::string& archivePath, TemporaryFile* packed, const std::string& output,
                             PatchIdentity identity) {
  if (TestArchive(archivePath, nullptr, 0, false) != exitOk)
    return Status::Failure("the archive fails its test; no installer written");
  std::string absolute = platform::FullPathName(output.c_str());
  const std::string& target = absolute.empty() ? output : absolute;
  std::string directory = platform::DirectoryOf(target);

  ERawFile archiveFile;
  if (archiveFile.Open(archivePath.c_str(), openRead | openShareRead) != resultSuccess)
    return Status::Failure("cannot open " + archivePath);
  const std::uint64_t archiveSize = archiveFile.GetLength64();
  std::uint32_t digest = 0;
  if (DigestOfFile(archiveFile, digest).Failed()) return Status::Failure("cannot read " + archivePath);
  identity.digest = digest;
  // The side archive, once it is in place; removed again when a later step fails.
  struct PlacedSide {
    // Empty as long as there is nothing to take back, and emptied again once the installer is in
    // place.
    std::string path;
    ~PlacedSide() {
      if (!path.empty()) platform::RemoveFile(path.c_str());
    }
  } placed;
  std::vector<std::uint8_t> archive;
  // An archive of exactly the limit is still embedded.
  if (archiveSize > LargestEmbeddedArchive()) {
    identity.side = PatchIdentity::SideArchive{SideName(target), archiveSize};
    std::string sidePath = directory + identity.side->name;
    // A packed archive is the very file that is moved next, and Windows does not rename a file
    // that is held open without delete sharing.
    archiveFile.Close();
    if (packed != nullptr) {
      if (packed->MoveOver(sidePath.c_str()).Failed()) return Status::Failure("cannot write " + sidePath);
    } else {
      // The user's archive is copied to a temporary file first, so a copy that breaks off never
      // stands under the side archive's name.
      TemporaryFile copy(directory.c_str());
      archiveFile.Open(archivePath.c_str(), openRead | openShareRead);
      if (Status opened = copy.Open(); opened.Failed()) return opened;
      if (Status copied = CopyWhole(archiveFile, copy.File(), archivePath); copied.Failed()) return copied;
      if (copy.MoveOver(sidePath.c_str()).Failed()) return Status::Failure("cannot write " + sidePath);
    }
    // Set only after the move, so a failure before it does not remove a file that already had this
    // name.
    placed.path = sidePath;
  } else {
    archive.resize(static_cast<std::size_t>(archiveSize));
    // The digest was read through this same file, so the position has to go back to the start.
    archiveFile.Seek64(0, FromBegin);
    if (archiveFile.Read(archive.data(), static_cast<std::uint32_t>(archiveSize)) != archiveSize)
      return Status::Failure("cannot read " + archivePath);
  }

  // Formatted only now, when the digest and the side archive are known; the check below compares
  // both with what was written.
  std::string text = FormatPatchIdentity(identity);
  const EXEResourceId type{0, u"RT_RCDATA"};
  writer_.SetResource(type, {0, u"IDR_PATCHINFO"}, 0, std::vector<std::uint8_t>(text.begin(), text.end()));
  if (!identity.side) writer_.SetResource(type, {0, u"IDR_ARCHIVE"}, 0, std::move(archive));
  // The version resource's texts are UTF-8, the identity's in the system code page.
  writer_.SetResource({versionType, {}}, {1, {}}, japanese,
                      BuildVersionResource(ToUTF8(identity.title.c_str()), ToUTF8(identity.version.c_str()),
                                           ToUTF8((identity.title + " 修正プログラム " + identity.version).c_str()),
                                           ToUTF8(identity.maker.c_str())));
  std::vector<std::uint8_t> image;
  if (Status built = writer_.Build(image, dropSignature_); built.Failed()) return built;

  // Written beside the target and moved over it only once it reads back whole.
  TemporaryFile written(directory.c_str());
  if (written.Path().empty()) return Status::Failure("cannot write in the directory of " + output);
  if (Status saved = WriteWhole(written.Path(), image); saved.Failed()) return saved;
  if (Status checked = CheckInstaller(written.Path(), identity); checked.Failed()) return checked;
  if (written.MoveOver(target.c_str()).Failed()) return Status::Failure("cannot write " + output);
  // From here on the side archive belongs to the finished installer and must survive the return.
  placed.path.clear();
  if (identity.side)
    std::printf("%s: %zu bytes, the installer of %s %s; its archive %s beside it (%llu bytes, CRC-32 %08X)"
                " from the stub %s\n",
                output.c_str(), image.size(), identity.title.c_str(), identity.version.c_str(),
                identity.side->name.c_str(), static_cast<unsigned long long>(archiveSize), digest, stubPath_.c_str());
  else
    std::printf("%s: %zu bytes, the installer of %s %s (archive %llu bytes, CRC-32 %08X) from the stub %s\n",
                output.c_str(), image.size(), identity.title.c_str(), identity.version.c_str(),
                static_cast<unsigned long long>(archiveSize), digest, stubPath_.c_str());
  return {};
}

// The help repeats the stub's name, the side extension, the resource names and the search order of
// FindStub as plain text, so a change to one of them has to be made here too.
extern const Command installerCommand = {
    "installer",
    "installer DIR-OR-ARCHIVE -o INSTALLER [--title T] [--version V] [--key K] [--year Y] [--maker M] "
    "[--encode TYPE] [--stub FILE]",
    "make a patch installer from a directory or an archive, without a compiler",
    "DIR is packed first (as `navik pack` does, --encode as there, navik-n by default); an archive\n"
    "is taken as it is. The archive is tested, then written with the game's identity into a copy\n"
    "of the installer stub (the archive as the resource \"IDR_ARCHIVE\", the identity with the\n"
    "archive's CRC-32 as \"IDR_PATCHINFO\", both of type \"RT_RCDATA\", and the version resource\n"
    "naming the game and the version). The installer is read back before it replaces INSTALLER;\n"
    "nothing is left behind when a step fails. Sign the installer after making it: writing a\n"
    "signed stub breaks its signature, so a signed stub is refused unless --drop-signature.\n"
    "\n"
    "An archive too large for an executable image (its resources stay below 2 GiB) is written\n"
    "beside the installer instead, named as INSTALLER with .nvk for .exe (patch.exe, patch.nvk):\n"
    "the identity names it with its size and CRC-32, and the installer finds it next to itself.\n"
    "Ship both files together.\n"
    "\n"
    "The identity defaults to the stub's own (title ネムリカ, version 1.01). The uninstall key K\n"
    "is a path under HKEY_LOCAL_MACHINE, or a bare name under\n"
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\; without --key it is the title there.\n"
    "\n"
    "The stub is FILE, else patch-stub.exe beside navik, else ../share/navik/patch-stub.exe\n"
    "from navik's directory (where the packages install it), else the one of the build tree's\n"
    "Windows build (build/mingw/app/patch-stub.exe, or what -DQAR_STUB=PATH named when the\n"
    "native build was configured). The installer's line of output names the stub taken.",
    {{"-o", "--output", "INSTALLER", "the installer to write (replaced)"},
     titleOption,
     versionOption,
     keyOption,
     yearOption,
     makerOption,
     {"-e", "--encode", "TYPE", "how the files of DIR are stored (see navik pack --help)"},
     stubOption,
     dropSignatureOption},
    1,
    1,
    RunInstaller,
};

}  // namespace navik
