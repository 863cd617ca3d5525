#pragma once
// Whom a patch installer is for: the game's title, the version it brings, the game's uninstall
// key and the About box's notice. The stub carries the defaults below; an installer made from
// it may carry its own in the resource "IDR_PATCHINFO", an XML text that also holds a digest of
// the archive resource, since raw entries and entry names carry no check value of their own:
//
//   <?xml version="1.0" encoding="UTF-8"?>
//   <patchinfo>
//     <title>ネムリカ</title>
//     <version>1.01</version>
//     <key>SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\ネムリカ</key>
//     <year>2026</year>
//     <maker>ネムリカ制作委員会</maker>
//     <digest algorithm="CRC-32">1A2B3C4D</digest>
//     <sidearchive size="734003200">patch.nvk</sidearchive>
//     <patchmanifest format="1">…</patchmanifest>
//   </patchinfo>
//
// An installer whose archive is too large for an executable image carries none: the archive is
// the file named by <sidearchive> beside the installer, of that size, and the digest is of
// that file. <patchmanifest> is the patch's manifest (see PatchManifest.h).
//
// Every element is optional; a missing one keeps the default. CRC-32 catches damage (every
// burst up to 32 bits, other damage all but 1 in 2^32) at the speed of reading; tampering is
// the signature's business.
#include <cstdint>
#include <optional>
#include <string>

#include "app/PatchManifest.h"
#include "runtime/Status.h"

class QARFileObject;

// The defaults: the game's title, the version this patch brings and the game's uninstall key
// under HKEY_LOCAL_MACHINE (all in the system code page), and the About box's notice.
inline constexpr const char* patchGameTitle = "ネムリカ";
inline constexpr const char* patchVersion = "1.01";
inline constexpr const char* patchUninstallKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\ネムリカ";
// The key that holds the uninstall keys of every installed program.
inline constexpr const char* patchUninstallRoot = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
inline constexpr const char* patchNoticeYear = "2026";
inline constexpr const char* patchNoticeMaker = "ネムリカ制作委員会";

// Where an installer keeps its payload: resources of the type named "RT_RCDATA".
inline constexpr const char* patchResourceType = "RT_RCDATA";
inline constexpr const char* patchArchiveResource = "IDR_ARCHIVE";
inline constexpr const char* patchInfoResource = "IDR_PATCHINFO";

struct PatchIdentity {
  std::string title = patchGameTitle;
  std::string version = patchVersion;
  std::string key = patchUninstallKey;
  std::string year = patchNoticeYear;
  std::string maker = patchNoticeMaker;
  // The CRC-32 of the archive resource's bytes; none in installers made before it was written.
  std::optional<std::uint32_t> digest;
  // The archive file beside the installer, when the installer carries none: its name (one
  // component, system code page) and size.
  struct SideArchive {
    std::string name;
    std::uint64_t size = 0;
  };
  std::optional<SideArchive> side;
  // The manifest of a patch made by comparing versions; none in other patches.
  std::optional<PatchManifest> manifest;
};

// Reads the identity text `data` (UTF-8 XML) over `identity`: each element present replaces its
// field. Fails on a text that is no <patchinfo> document, an empty or control-character field,
// a digest that is not eight hexadecimal digits of the algorithm "CRC-32", a side archive
// whose name is no safe entry name or whose size is no decimal number, or a manifest that does
// not read (see ReadPatchManifest).
Status ParsePatchIdentity(const void* data, std::uint32_t size, PatchIdentity& identity);

// The identity as the XML text (UTF-8) that an installer carries, every field written.
std::string FormatPatchIdentity(const PatchIdentity& identity);

// The CRC-32 of `file` from its position to its end (the position is left at the end); fails
// when a read fails.
Status DigestOfFile(QARFileObject& file, std::uint32_t& digest);
