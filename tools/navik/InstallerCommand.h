#pragma once
// Making a patch installer from the prebuilt stub, shared by `navik installer` and `navik diff`:
// the game's identity from the command line, the stub, and the archive written into a copy of
// it, or beside it when the archive is too large for an executable image.
#include <cstdint>
#include <string>

#include "app/PatchIdentity.h"
#include "runtime/Status.h"
#include "system/EXEResourceWriter.h"
#include "system/TemporaryFile.h"
#include "tools/navik/Command.h"

namespace navik {

// The options that name the game and the stub, for the option lists of the commands.
inline constexpr OptionSpec titleOption{nullptr, "--title", "T", "the game's title, as the dialogs and messages show it"};
inline constexpr OptionSpec versionOption{nullptr, "--version", "V", "the version the patch brings (DisplayVersion)"};
inline constexpr OptionSpec keyOption{nullptr, "--key", "K", "the game's uninstall key"};
inline constexpr OptionSpec yearOption{nullptr, "--year", "Y", "the year of the About box's notice"};
inline constexpr OptionSpec makerOption{nullptr, "--maker", "M", "the maker named in the notice and the version resource"};
inline constexpr OptionSpec stubOption{nullptr, "--stub", "FILE", "the installer stub to start from"};
inline constexpr OptionSpec dropSignatureOption{nullptr, "--drop-signature", nullptr,
                                                "accept a signed stub (its signature is dropped)"};

// The largest archive an installer carries inside its image. The image's sizes and addresses
// have 32 bits and the resource directory's offsets 31, so the resource section, which holds
// the archive beside the stub's own resources, stays below 2 GiB; an archive that would not
// leave room for them goes beside the installer. The environment variable
// NAVIK_TEST_LARGEST_EMBEDDED (bytes) lowers the limit, for tests only.
std::uint64_t LargestEmbeddedArchive();

// Reads --title, --version, --key, --year and --maker into `identity`. A bare key name lies
// under the uninstall keys; without --key the key follows the title. exitOk, or the exit code
// of the reported usage error.
int ReadIdentityOptions(const Command& command, const Arguments& arguments, PatchIdentity& identity);

class InstallerMaker {
 public:
  // Loads the stub (--stub, else patch-stub.exe beside navik, else ../share/navik/ from navik's
  // directory, else the build tree's) and tries a build of it, so that a wrong stub fails
  // before any packing; --drop-signature accepts a signed one.
  Status LoadStub(const Arguments& arguments);
  // Tests the archive at `archive`, then writes it with `identity` (its digest and side archive
  // set here) into a copy of the stub at `output`, read back before it replaces `output`. An
  // archive above LargestEmbeddedArchive() is written beside the installer instead, named as
  // `output` with ".nvk" for ".exe"; when `packed` (the temporary file that holds `archive`) is
  // given, it is moved there rather than copied. Nothing is left behind when a step fails.
  Status Write(const std::string& archive, TemporaryFile* packed, const std::string& output, PatchIdentity identity);

 private:
  std::string stubPath_;
  bool dropSignature_ = false;
  EXEResourceWriter writer_;
};

}  // namespace navik
