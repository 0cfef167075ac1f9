// SPDX-License-Identifier: Apache-2.0
#include "pkg_help.h"

#include <cstring>

namespace {

// Holds the tool's help as constant text and prints it to the stream the caller passes.
// PKG_ShowUsage writes one fixed summary, while PKG_ShowCommandHelp finds a command in the HELP
// table and puts its page together from the command's own text, the shared blocks its two flags
// ask for, and the exit status line. Nothing here is derived from the option tables of the
// commands, so a new option has to be added by hand both to the command's page and to the summary.
constexpr const char INDEX_TEXT[] =
    "INDEX is the entry of the package's table, 0 to 13; the board gives each entry its role\n"
    "(update-pkg roles --board ID lists them; board 12: bootloader 0, config 2, kernel 3,\n"
    "program 4, updater 8, custom 10). Where INDEX is asked for, a role name works too.\n";

constexpr const char KEY_TEXT[] =
    "key options:\n"
    "  --key PRIVATE.pem     RSA key (PEM or DER; encrypted only in the traditional PEM form)\n"
    "  --ec-key P256.pem     P-256 key of the ordered signature (beside or instead of --key)\n"
    "  --pass SOURCE         the passphrase (of either key): the first line of file:PATH (or of\n"
    "                        PATH), of fd:N, of stdin (or -); the value of env:VAR; pass:TEXT\n"
    "                        (seen by other users in the process list: for tests)\n"
    "  --pass-env NAME       the passphrase is the value of the environment variable NAME\n"
    "  --pass-fd N           the passphrase is the first line read from descriptor N\n"
    "                        (without any of these, an encrypted key's passphrase is asked for\n"
    "                        on the terminal)\n"
    "  --allow-weak-key      accept a key under 2048 bits (test packages only)\n"
    "  --sign-command CMD    the RSA signature from CMD instead of --key (a hardware token, a\n"
    "                        key service): /bin/sh -c CMD gets the 32-byte digest on standard\n"
    "                        input and prints the signature (PKCS#1 v1.5 over the raw digest,\n"
    "                        as openssl pkeyutl -sign makes it)\n"
    "  --ec-sign-command CMD the ordered signature from CMD instead of --ec-key: the 32-byte\n"
    "                        ordered digest in, the DER ECDSA P-256 signature out\n"
    "  --pub-key DEVICE.pub  the devices' RSA key file; the signature must verify with it\n"
    "                        before anything is written (required with --sign-command)\n"
    "  --pub-key-p256 FILE   the devices' PEM P-256 key, the same for the ordered signature\n"
    "                        (required with --ec-sign-command)\n";

// One page of command help. The flags keep the two long shared blocks out of the single texts, so
// a change to the key options or to the INDEX rules is made once and shows on each page that sets
// the flag.
struct HELP_S {
    // Compared whole and with regard to case, so "Info" finds no page.
    const char *pszCommand;
    const char *pszText;
    bool bIndex;  // followed by the INDEX text
    bool bKeys;   // followed by the key options
};

constexpr HELP_S HELP[] = {
    {"create",
     "usage: update-pkg create -o OUT VERSION COMPAT --image INDEX=FILE[@FLASHOFFSET] ...\n"
     "                         [--count N] [--board ID] [--arch ARCH] [--installed-version PUB]\n"
     "                         [--force] [--overwrite] [KEY OPTIONS]\n"
     "Builds a package from image files; with --key and/or --ec-key (or their sign commands)\n"
     "it is signed too. The package is checked as a recorder of the board checks it before it\n"
     "writes anything (the request \"all\", handed over to the package's updater and installed\n"
     "by it); a package the device refuses is not written.\n"
     "  -o OUT                the package to write (written beside it and renamed into place)\n"
     "  VERSION               --inner TEXT --second TEXT --public TEXT, or the whole text as\n"
     "                        --version 'INNER$SECOND$PUBLIC' (single quotes: the shell expands\n"
     "                        $NAME inside double quotes); the CRC is added as fourth component\n"
     "  COMPAT                --compat NAME, repeated for every board type that takes the\n"
     "                        package, or --compat 'NAME$NAME...' in single quotes\n"
     "  --image INDEX=FILE[@FLASHOFFSET]\n"
     "                        FILE becomes entry INDEX; FLASHOFFSET (decimal or 0x-hex) is where\n"
     "                        on the chip the updater writes it; without it an entry the board\n"
     "                        writes to a partition goes to the partition's start (roles shows\n"
     "                        it), any other entry gets 0\n"
     "  --count N             the table count (1 to 14; default: the highest INDEX + 1)\n"
     "  --board ID            the board whose roles and check apply (default: the build's)\n"
     "  --arch ARCH           the machine the package's updater must be built for: arm (every\n"
     "                        board of the table, the default) or x86-64 (the simulated board)\n"
     "  --installed-version PUB\n"
     "                        the public version the devices run: the check then also covers\n"
     "                        the boot-loader step that an installed version forces\n"
     "  --force               build the package although it cannot install (an entry no role\n"
     "                        uses, an updater for another machine, a package the device's\n"
     "                        check refuses): a warning instead\n"
     "  --overwrite           replace OUT when it exists (without it an existing OUT is refused)\n",
     true, true},
    {"sign",
     "usage: update-pkg sign PACKAGE [-o OUT] [--force] KEY OPTIONS\n"
     "Signs a package whose data matches its CRC: the RSA signature of the package digest\n"
     "goes into the signature area (--key), the P-256 signature of the ordered digest into\n"
     "its last 96 bytes (--ec-key); a form not given keeps its bytes.\n"
     "  -o OUT                write the signed package to OUT and leave PACKAGE as it is\n"
     "                        (default: sign PACKAGE in place)\n"
     "  --force               replace a form the package already carries\n",
     false, true},
    {"pubkey",
     "usage: update-pkg pubkey --key KEY.pem [--pass SOURCE | --pass-env NAME | --pass-fd N]\n"
     "Prints the device's key file for a public or private key: for RSA (/.pub_key) the\n"
     "modulus, then the public exponent, one hexadecimal line each; for P-256\n"
     "(/.pub_key_p256) the PEM public key.\n",
     false, false},
    {"info",
     "usage: update-pkg info PACKAGE [--pub-key DEVICE.pub] [--pub-key-p256 FILE] [--board ID]\n"
     "                       [--board-type TEXT] [--installed-version PUB] [--arch ARCH] [--json]\n"
     "Shows what a device reads in a package and checks it as the device would (also the\n"
     "check a recorder of the board makes before it writes anything: a warning with its line).\n"
     "  --pub-key DEVICE.pub  check the signature with the device's key file\n"
     "  --pub-key-p256 FILE   check the ordered signature with the device's PEM P-256 key\n"
     "  --board ID            the board whose roles and check apply (default: the build's)\n"
     "  --board-type TEXT     whether a device of this board type takes the package\n"
     "  --installed-version PUB\n"
     "                        whether the package is newer than this public version; the\n"
     "                        device's check then also covers the forced boot-loader step\n"
     "  --arch ARCH           the machine the package's updater must be built for (arm or\n"
     "                        x86-64; default arm)\n"
     "  --json                the same as one JSON document (format 2)\n"
     "Exit status 1 when a check made fails or the file is not a package; warnings alone\n"
     "leave it 0.\n",
     false, false},
    {"extract",
     "usage: update-pkg extract PACKAGE INDEX -o FILE\n"
     "       update-pkg extract PACKAGE --all DIR\n"
     "Writes the bytes of entries as a device extracts them.\n"
     "  -o FILE               the file to write; - writes to standard output\n"
     "  --all DIR             every entry into DIR (made when missing), one file each, named\n"
     "                        by its role (kernel, program, updater, custom) or entryN\n"
     "  --board ID            the board whose roles name the entries (default: the build's)\n"
     "The package's updater is written executable. Nothing is left behind when it fails.\n",
     true, false},
    {"roles",
     "usage: update-pkg roles [--board ID]\n"
     "Lists every role of a board (default: the build's): its entry index, the partition the\n"
     "updater writes it to, that partition's start on the chip and its size in bytes (\"-\"\n"
     "where it writes none). An image given without @FLASHOFFSET goes to that start.\n",
     false, false},
};

}  // namespace

void PKG_ShowUsage(FILE *pst)
{
    fputs("usage:\n"
          "  update-pkg create -o OUT (--inner I --second S --public P | --version 'I$S$P')\n"
          "                    --compat NAME... --image INDEX=FILE[@FLASHOFFSET] ... [--count N]\n"
          "                    [--board ID] [--arch ARCH] [--installed-version PUB] [--force]\n"
          "                    [--overwrite] [KEY OPTIONS]\n"
          "  update-pkg sign PACKAGE [-o OUT] [--force] KEY OPTIONS\n"
          "  update-pkg pubkey --key KEY.pem [--pass SOURCE | --pass-env NAME | --pass-fd N]\n"
          "  update-pkg info PACKAGE [--pub-key DEVICE.pub] [--pub-key-p256 FILE] [--board ID]\n"
          "                  [--board-type TEXT] [--installed-version PUB] [--arch ARCH] [--json]\n"
          "  update-pkg extract PACKAGE INDEX -o FILE | --all DIR [--board ID]\n"
          "  update-pkg roles [--board ID]\n"
          "  update-pkg --version\n"
          "  update-pkg COMMAND --help\n"
          "key options: [--key PRIVATE.pem | --sign-command CMD] [--ec-key P256.pem | --ec-sign-command CMD]\n"
          "             [--pub-key DEVICE.pub] [--pub-key-p256 FILE]\n"
          "             [--pass SOURCE | --pass-env NAME | --pass-fd N] [--allow-weak-key]\n"
          "options take their value as the next word or after '=' (--board=12); -- ends the options\n"
          "exit status: 0 success, 1 a check failed, 2 bad input\n",
          pst);
}

// Prints nothing when the name is unknown, so the caller is free to write its own message on a
// false result. The stream is passed in because descriptor 1 no longer leads to the user once
// PKG_InitOutput has run; PKG_ParseOptions passes PKG_Out().
bool PKG_ShowCommandHelp(const char *pszCommand, FILE *pst)
{
    for (const HELP_S &stHelp : HELP) {
        if (strcmp(stHelp.pszCommand, pszCommand) == 0) {
            fputs(stHelp.pszText, pst);
            // The INDEX block comes before the key options; create sets both flags and shows them
            // in this order, while roles sets neither and goes straight to the exit status line.
            if (stHelp.bIndex) {
                fputs(INDEX_TEXT, pst);
            }
            if (stHelp.bKeys) {
                fputs(KEY_TEXT, pst);
            }
            // Printed for every command found, so the texts in the table do not carry it;
            // PKG_ShowUsage has its own copy of the same sentence.
            fputs("exit status: 0 success, 1 a check failed, 2 bad input\n", pst);
            return true;
        }
    }
    return false;
}
