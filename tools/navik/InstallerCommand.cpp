// navik installer: a patch installer made from the prebuilt stub, without a compiler: the archive
// and the game's identity are written into a copy of the stub as resources.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "app/PatchIdentity.h"
#include "app/PatchProcedure.h"
#include "codec/stream/CRC32.h"
#include "platform/Directory.h"
#include "platform/File.h"
#include "platform/Module.h"
#include "system/ERawFile.h"
#include "system/EXEImageFileObject.h"
#include "system/EXEResourceWriter.h"
#include "system/TemporaryFile.h"
#include "tools/navik/ArchiveText.h"
#include "tools/navik/Command.h"
#include "tools/navik/PackCommand.h"
#include "tools/navik/TestCommand.h"

namespace navik {

extern const Command installerCommand;

namespace {

constexpr const char* stubName = "patch-stub.exe";
// Resources are addressed with 32-bit sizes inside an image that must stay below 4 GiB.
constexpr std::uint64_t largestArchive = 0x7FFFFFFF;
constexpr std::uint16_t japanese = 0x0411;
constexpr std::uint16_t versionType = 16;

// The stub: --stub, else beside this program (as the Windows package has it), else in the
// share/navik/ of an installed navik's prefix (bin/navik and share/navik/), else the one the build
// tree made.
std::string FindStub(const Arguments& arguments) {
  if (const std::string* stub = arguments.Value("--stub")) return *stub;
  std::string here = platform::DirectoryOf(platform::ModulePath());
  std::string beside = here + stubName;
  if (platform::FileExists(beside)) return beside;
  std::string installed = here + "../share/navik/" + stubName;
  if (platform::FileExists(installed)) return installed;
#ifdef QAR_BUILT_STUB
  if (platform::FileExists(QAR_BUILT_STUB)) return QAR_BUILT_STUB;
#endif
  return beside;
}

Status ReadWhole(const std::string& path, std::vector<std::uint8_t>& bytes) {
  ERawFile file;
  if (file.Open(path.c_str(), openRead | openShareRead) != resultSuccess) return Status::Failure("cannot open " + path);
  std::uint64_t size = file.GetLength64();
  if (size > largestArchive) return Status::Failure(path + " is too large for an installer (2 GiB at most)");
  bytes.resize(static_cast<std::size_t>(size));
  if (file.Read(bytes.data(), static_cast<std::uint32_t>(size)) != size) return Status::Failure("cannot read " + path);
  return {};
}

Status WriteWhole(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  ERawFile file;
  if (file.Open(path.c_str(), openCreate | openWrite) != resultSuccess) return Status::Failure("cannot write " + path);
  if (file.Write(bytes.data(), static_cast<std::uint32_t>(bytes.size())) != bytes.size())
    return Status::Failure("writing " + path + " failed");
  file.Close();
  return {};
}

// Reads the written installer back as the stub will: the identity, the archive against its
// digest, the archive's root; and the version resource.
Status CheckInstaller(const std::string& path, const PatchIdentity& identity) {
  PatchEvents unheard;
  PatchProcedure run(unheard);
  if (Status opened = run.OpenPatchArchive(path.c_str()); opened.Failed()) return opened;
  const PatchIdentity& read = run.GetIdentity();
  if (read.title != identity.title || read.version != identity.version || read.key != identity.key ||
      read.year != identity.year || read.maker != identity.maker || read.digest != identity.digest)
    return Status::Failure("the written installer does not read back as written");
  ERawFile file;
  EXEImageFileObject image;
  if (file.Open(path.c_str(), openRead | openShareRead) != resultSuccess ||
      image.OpenPEImageFile(&file) != resultSuccess ||
      image.OpenResource(PEResourceId(versionType), PEResourceId(1), japanese) != resultSuccess)
    return Status::Failure("the written installer has no version resource");
  return {};
}

// A text option: not empty, no control characters.
int ReadText(const Arguments& arguments, const char* option, std::string& value) {
  const std::string* given = arguments.Value(option);
  if (given == nullptr) return exitOk;
  bool usable = !given->empty();
  for (char c : *given) usable = usable && static_cast<unsigned char>(c) >= 0x20 && c != 0x7F;
  if (!usable) return UsageError(installerCommand, std::string(option) + " needs a text without control characters");
  value = *given;
  return exitOk;
}

int RunInstaller(const Arguments& arguments) {
  const std::string& source = arguments.positional[0];
  const std::string* output = arguments.Value("--output");
  if (output == nullptr || output->empty()) return UsageError(installerCommand, "-o INSTALLER is required");
  PackOptions packing;
  if (int code = ReadEncodeOption(installerCommand, arguments, packing.encodeType); code != exitOk) return code;
  PatchIdentity identity;
  for (auto [option, field] : {std::pair{"--title", &PatchIdentity::title},
                               std::pair{"--version", &PatchIdentity::version}, std::pair{"--key", &PatchIdentity::key},
                               std::pair{"--year", &PatchIdentity::year}, std::pair{"--maker", &PatchIdentity::maker}})
    if (int code = ReadText(arguments, option, identity.*field); code != exitOk) return code;
  // A bare key name lies under the uninstall keys; without one the key follows the title.
  if (!arguments.Value("--key")) identity.key = std::string(patchUninstallRoot) + identity.title;
  else if (identity.key.find('\\') == std::string::npos) identity.key = patchUninstallRoot + identity.key;
  bool dropSignature = arguments.Has("--drop-signature");

  // The stub first: a wrong one fails before any packing.
  std::string stubPath = FindStub(arguments);
  EXEResourceWriter writer;
  if (Status loaded = writer.Load(stubPath.c_str()); loaded.Failed())
    return ReportFailure(Status::Failure("the stub " + stubPath + ": " + loaded.GetMessage()));
  std::vector<std::uint8_t> image;
  if (Status trial = writer.Build(image, dropSignature); trial.Failed())
    return ReportFailure(Status::Failure("the stub " + stubPath + ": " + trial.GetMessage() +
                                         (dropSignature ? "" : " (--drop-signature writes it unsigned)")));

  std::string absolute = platform::FullPathName(output->c_str());
  std::string directory = platform::DirectoryOf(absolute.empty() ? *output : absolute);
  std::string archivePath = source;
  std::optional<TemporaryFile> packed;
  if (platform::GetEntryKind(source.c_str()) == platform::EntryKind::directory) {
    packed.emplace(directory.c_str());
    if (packed->Path().empty()) return ReportFailure(Status::Failure("cannot write in the directory of " + *output));
    if (Status done = PackDirectory(source, packed->Path(), packing); done.Failed()) return ReportFailure(done);
    archivePath = packed->Path();
  } else if (!platform::FileExists(source)) {
    return ReportFailure(Status::Failure(source + " is neither a directory nor an archive"));
  }
  if (TestArchive(archivePath, nullptr, 0, false) != exitOk)
    return ReportFailure(Status::Failure("the archive fails its test; no installer written"));

  std::vector<std::uint8_t> archive;
  if (Status read = ReadWhole(archivePath, archive); read.Failed()) return ReportFailure(read);
  identity.digest = MorvinCL::CRC32Context::Compute(archive.data(), archive.size());
  std::string text = FormatPatchIdentity(identity);
  const EXEResourceId type{0, u"RT_RCDATA"};
  writer.SetResource(type, {0, u"IDR_PATCHINFO"}, 0, std::vector<std::uint8_t>(text.begin(), text.end()));
  const std::size_t archiveSize = archive.size();
  writer.SetResource(type, {0, u"IDR_ARCHIVE"}, 0, std::move(archive));
  // The version resource's texts are UTF-8, the identity's in the system code page.
  writer.SetResource({versionType, {}}, {1, {}}, japanese,
                     BuildVersionResource(ToUTF8(identity.title.c_str()), ToUTF8(identity.version.c_str()),
                                          ToUTF8((identity.title + " 修正プログラム " + identity.version).c_str()),
                                          ToUTF8(identity.maker.c_str())));
  if (Status built = writer.Build(image, dropSignature); built.Failed()) return ReportFailure(built);

  // Written beside the target and moved over it only once it reads back whole.
  TemporaryFile written(directory.c_str());
  if (written.Path().empty()) return ReportFailure(Status::Failure("cannot write in the directory of " + *output));
  if (Status saved = WriteWhole(written.Path(), image); saved.Failed()) return ReportFailure(saved);
  if (Status checked = CheckInstaller(written.Path(), identity); checked.Failed()) return ReportFailure(checked);
  if (written.MoveOver((absolute.empty() ? *output : absolute).c_str()).Failed())
    return ReportFailure(Status::Failure("cannot write " + *output));
  std::printf("%s: %zu bytes, the installer of %s %s (archive %zu bytes, CRC-32 %08X) from the stub %s\n",
              output->c_str(), image.size(), identity.title.c_str(), identity.version.c_str(), archiveSize,
              *identity.digest, stubPath.c_str());
  return exitOk;
}

}  // namespace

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
    "The identity defaults to the stub's own (title ネムリカ, version 1.01). The uninstall key K\n"
    "is a path under HKEY_LOCAL_MACHINE, or a bare name under\n"
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\; without --key it is the title there.\n"
    "\n"
    "The stub is FILE, else patch-stub.exe beside navik, else ../share/navik/patch-stub.exe\n"
    "from navik's directory (where the packages install it), else the one of the build tree's\n"
    "Windows build (build/mingw/app/patch-stub.exe, or what -DQAR_STUB=PATH named when the\n"
    "native build was configured). The installer's line of output names the stub taken.",
    {{"-o", "--output", "INSTALLER", "the installer to write (replaced)"},
     {nullptr, "--title", "T", "the game's title, as the dialogs and messages show it"},
     {nullptr, "--version", "V", "the version the patch brings (DisplayVersion)"},
     {nullptr, "--key", "K", "the game's uninstall key"},
     {nullptr, "--year", "Y", "the year of the About box's notice"},
     {nullptr, "--maker", "M", "the maker named in the notice and the version resource"},
     {"-e", "--encode", "TYPE", "how the files of DIR are stored (see navik pack --help)"},
     {nullptr, "--stub", "FILE", "the installer stub to start from"},
     {nullptr, "--drop-signature", nullptr, "accept a signed stub (its signature is dropped)"}},
    1,
    1,
    RunInstaller,
};

}  // namespace navik
