// The flashcp applet: copies a slice of a file to an MTD device with erase and
// read-back verification.
#ifndef FLASH_FLASHCP_H
#define FLASH_FLASHCP_H

// Applet entry; argv[0] is the applet name. Exit status 0 after a verified copy.
int FLASH_FlashcpMain(int argc, char **argv);

#endif
