#pragma once
// What the command line finds out before a run opens anything: whether the flash file
// can be read and holds what it seems to, and whether an upload's file can be written.
// Each returns 0, or the exit status 2 with its message given to report (by default a
// line on standard error); notes and warnings go there too.

#include <string>

#include "app/CliMessages.h"
#include "download/DownloadRun.h"
#include "fileformatreader/fileformatreader.h"
#include "line/Front.h"

namespace fenwo {

// Why the file, as its one read found it, gives nothing to program ("\"x.bin\" is an
// empty file"), or an empty text when it holds bytes.
std::string NothingToProgramReason(const TFlashFile& file);

// Why a file that read is not programmed as it stands, with its name in front: data
// beyond flash (what it is and the avr-objcopy option that leaves it out), or record text
// that does not read as records, whose text would be programmed as raw bytes; an empty
// text for a file that goes as it is. CheckFlashSpec and the window say this.
std::string FlashFileRefusal(const TFlashFile& file);

// On success checked holds the image, loaded here once: what the run programs, and what
// its own loads of the file are compared with. raw (--raw): a file that begins like
// Intel HEX or S-record text but does not read as one is programmed byte for byte, with
// a warning, instead of refused.
int CheckFlashSpec(const std::string& spec, bool ignoreChecksum, bool raw, TCheckedImage& checked,
                   const TMessageSink& report = PrintMessage);
// The image against the device table's row given with -p: its byte limit, and on a
// chip's row the preparation of a plain application (unless asIs).
int CheckImageForDevice(const std::string& image, int deviceIndex, bool asIs,
                        const TMessageSink& report = PrintMessage);
// An ELF file built for another chip than the row's (-p): refused before the wait.
int CheckBuiltFor(const TCheckedImage& checked, const std::string& spec, int deviceIndex,
                  const TMessageSink& report = PrintMessage);
// The format a -U letter names (i, s, r, e; a or none: any) against the one the file
// read as before the run (checked.format): a file that reads otherwise is refused,
// naming both. Raw (r) takes a file that reads as no other format; one that reads as
// records or ELF would have its text programmed and is refused too. what is the
// command's verb ("programmed", "verified").
int CheckFlashFormat(const TCheckedImage& checked, const std::string& spec, char letter, const std::string& what,
                     const TMessageSink& report = PrintMessage);
int CheckSaveName(const std::string& saveName, const TMessageSink& report = PrintMessage);

}  // namespace fenwo
