// SPDX-License-Identifier: Apache-2.0
// Self-relocation into RAM and the building blocks of the hand-over to the updater
// carried in a package (extraction, the words for it, the launch, the hard link).
// Log source "update_comm".
#ifndef PROCEDURES_UPDATE_COMM_H
#define PROCEDURES_UPDATE_COMM_H

#include "base/update_request.h"
#include "package/container.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Returns 0 when the program already runs from RAM ("/tmp/memupdate" or "/tmp/busybox");
// otherwise copies itself there and replaces the process image, returning nonzero only
// when that fails.
int UPDATE_RunFromMemory(char **argv);

// The words handed to a package's updater ("uImage ", "-w ", ...): one text of 512
// characters, words separated by blanks. Each word reaches the launched updater as one
// argument.
constexpr size_t UPDATE_PARA_SIZE = 512;
constexpr size_t UPDATE_LINK_NAME_SIZE = 513;

// The hard link that keeps a package alive while the package's own updater runs (that
// updater removes the package when it finishes).
struct UPDATE_LINK_S {
    char szLinkName[UPDATE_LINK_NAME_SIZE];  // "%s/ln%s": package directory, run name
    char szPkgName[UPDATE_LINK_NAME_SIZE];   // "%s/%s": package directory, "Program.bin"
    uint32_t bLinked;                        // 1 when this run made szLinkName
};

// Extracts the sub-image entry of the package pszBinFile to "/tmp/busybox". 0, or the
// extractor's failure code (UPDATE_UnpackFile).
int RelocateUpdate(const SUB_IMAGE_S *pstSubImage, const char *pszBinFile);

// The word that hands the update-type bits ulType (without the hand-over bit) to a
// package's updater: "uImage", "program", "uboot", "config", "activex", "slaveuboot",
// "slavekernel" or "slaveprogram" for exactly 0x1, 0x2, 0x4, 0x8, 0x20, 0x100, 0x200 and
// 0x400; "all" for 0x8a3 and for the current board's whole "all" set (0x8a3 under its
// mask: 0x83 on board 12, as the parser gives "all"); null when no single word carries
// them (0, a combination, a kind without a word of its own).
const char *UPDATE_HandOverTypeWord(unsigned int ulType);

// Appends the word of one update-type value (UPDATE_HandOverTypeWord) and a blank to
// pszUpdatePara (UPDATE_PARA_SIZE bytes). A value without a word appends "all " when
// lFallback is 0 and nothing otherwise.
void UPDATE_EncodeType(unsigned int ulType, int lFallback, char *pszUpdatePara);

// Appends " -f" when ulForce is 1, then " -r" when ulReboot is 1 and " -w" otherwise.
void UPDATE_EncodeFlags(unsigned int ulForce, unsigned int ulReboot, char *pszUpdatePara);

// The words for a hand-over of unrecognised arguments: the type word (fallback off),
// "-f " when forced, "-w " when the request does not reboot, "-c " in check mode, then
// pszUnknownArgs as it stands (each argument followed by one blank). pszUpdatePara is
// cleared first. 0, or -1 when the forwarded arguments do not fit whole: the text then
// ends cut at its field, and a cut word can be one the request parser knows (a
// "-tftpx" cut to "-tftp" takes -loop as its value), so such words are not handed over.
int UPDATE_EncodePara(const UPDATE_REQUEST_S *pstReq, const char *pszUnknownArgs, char *pszUpdatePara);

// The words of a text as the launch line passes them on: split at blanks and tabs.
constexpr std::string_view UPDATE_WORD_SEPARATORS = " \t";

// Takes the next word of *psvRest into *psvWord and removes it from *psvRest; false
// when no word is left.
bool UPDATE_NextWord(std::string_view *psvRest, std::string_view *psvWord);

// The argument vector of the launch, "/tmp/busybox update -local DIR WORDS... -loop"
// (DIR and every word of pszUpdatePara one argument each), into *pvecArgv, and the line
// that shows it in the log (the words joined by blanks, DIR and the words quoted) into
// *pstrLine. 0, or -1 when that line does not fit its 512 characters.
int UPDATE_BuildLaunchArgv(const char *pszDir, const char *pszUpdatePara, std::vector<std::string> *pvecArgv,
                           std::string *pstrLine);

// Makes "/tmp/busybox" executable and runs it with the launch vector, no shell between,
// and waits. Returns its exit status (FUNC_RunArgv); -1 when the line does not fit;
// UPDATE_ERR_PACKAGE_TABLE (-14) when it cannot be started (its exec fails: no program
// this kernel loads, no right to run it, its interpreter missing), which is never taken
// for an exit status of its own.
int UPDATE_LaunchUpdate(const char *pszDir, const char *pszUpdatePara);

// Makes szLinkName a second name (hard link) of szPkgName. 0, or -1.
int UPDATE_LinkPackage(UPDATE_LINK_S *pstLink);

#endif
