#include "form/WindowRunReport.h"

#include "download/DeviceDetect.h"
#include "fileformatreader/HexText.h"
#include "form/FormView.h"

namespace fenwo {

namespace {

// "64 (0x0040)": decimal as the status texts give numbers, hexadecimal as addresses are
// read in a listing.
std::string Address(uint32_t address) {
  return std::to_string(address) + " (" + HexNumber(address, 4, THexCase::Upper) + ")";
}

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// The run's report of where it failed and what it saw there; null where it said nothing.
const TRunReport* Seen(const TRunTrace& t) { return t.report && !t.report->seen.empty() ? &*t.report : nullptr; }

// What the run had done to the device by its end: nothing, or the bytes it had written;
// an upload writes nothing and saves nothing once it has failed.
std::string Consequence(const TRunTrace& t, TRunPlace place) {
  if (place == TRunPlace::Upload) return "nothing was saved";
  if (!t.writing) return "nothing was written";
  return std::to_string(t.written) + " bytes had been written";
}

// "in the link test", "at verify address 0x0040".
std::string WherePhrase(const TRunReport& r) {
  const std::string where = r.Where();
  if (where.empty()) return "in the run";
  return (r.address ? "at " : "in the ") + where;
}

// The report's account of a wrong answer, with the advice of the part where it came.
std::string BadResponse(const TRunReport& r, const TRunTrace& t) {
  switch (r.place) {
    case TRunPlace::HealthCheck:
      return "The loader's answer to the health check is not the one expected (" + r.seen +
             "): check the baud rate, the bits, the drive characters and the receive mask. Nothing was written.";
    case TRunPlace::Detection:
      return "The loader's answers in the device detection are not the ones expected (" + r.seen +
             "): check the baud rate, the bits, the drive characters and the receive mask. Nothing was written.";
    case TRunPlace::LinkTest:
      return "An answer in the link test was wrong after " + std::to_string(t.done) + " of " + std::to_string(t.total) +
             " ms (" + r.seen + "): the line is not reliable at these settings. Nothing was written.";
    case TRunPlace::Verify:
    case TRunPlace::Upload:
      if (!r.address) break;
      return "The loader did not answer every read of the block at " + r.Where() + ": " + r.seen + "; " +
             Consequence(t, r.place) + ".";
    case TRunPlace::None:
    case TRunPlace::Sync:
    case TRunPlace::Image:
    case TRunPlace::Programming: break;
  }
  return "The loader's answer is not the one expected, " + WherePhrase(r) + ": " + r.seen + "; " +
         Consequence(t, r.place) + ".";
}

// The details of a wrong answer: the run's report where it gave one, else what the
// window saw of the part that failed.
std::string BadResponse(const TRunTrace& t) {
  if (const TRunReport* r = Seen(t)) return BadResponse(*r, t);
  switch (t.phase.value_or(TPhase::HealthCheck)) {
    case TPhase::Waiting:
    case TPhase::HealthCheck:
      return "The loader's answer to the health check is not the one expected: check the "
             "baud rate, the bits, the drive characters and the receive mask. Nothing was "
             "written.";
    case TPhase::LinkTest:
      return "An answer in the link test was wrong after " + std::to_string(t.done) + " of " + std::to_string(t.total) +
             " ms: the line is not reliable at these settings. Nothing was written.";
    // Blocks go out one ahead of the one judged: the address is how far the reads
    // had got, the failing block is at most one before it.
    case TPhase::Programming:
    case TPhase::Verify:
      return "The loader did not answer every read of a block in the verify (the reads had reached address " +
             Address(t.done) + "); " + std::to_string(t.written) + " bytes had been written.";
    case TPhase::Upload:
      return "The loader did not answer every read of a block alike in the upload (the reads had reached "
             "address " +
             Address(t.done) + "); nothing was saved.";
  }
  return {};
}

// "ATtiny85, 8 KiB flash, 8064 bytes below the loader".
std::string ChipFacts(const TDeviceProfile& chip) {
  return ChipTitle(chip) + ", " + std::to_string(chip.flashBytes / 1024) + " KiB flash, " +
         std::to_string(chip.LoaderStart()) + " bytes below the loader";
}

// A note of the load without the file's name in front ("\"app.elf\": left out ...").
std::string Unnamed(const std::string& note) {
  if (note.empty() || note[0] != '"') return note;
  const size_t end = note.find("\": ", 1);
  return end == std::string::npos ? note : note.substr(end + 3);
}

// A sentence's end.
std::string Sentence(std::string text) {
  if (!text.empty() && text.back() != '.') text += '.';
  return text;
}

}  // namespace

std::string JoinDetails(const std::string& first, const std::string& second) {
  if (first.empty()) return second;
  if (second.empty()) return first;
  return first + " " + second;
}

std::string RunFacts(const TRunTrace& t) {
  std::string facts;
  if (t.detectedRow >= 0 && t.detectedRow < static_cast<int>(DeviceTable.size())) {
    facts = ChipFacts(DeviceTable[static_cast<size_t>(t.detectedRow)]) + ".";
  } else if (t.detectionRan) {
    facts = "The loader answers as none of the chips.";
  }
  if (!t.prepared.empty()) {
    std::string prepared = t.prepared;
    prepared[0] = static_cast<char>(prepared[0] == 'p' ? 'P' : prepared[0]);
    facts = JoinDetails(facts, Sentence(prepared));
  }
  for (const std::string& note : t.loadNotes) facts = JoinDetails(facts, "The flash file: " + Sentence(Unnamed(note)));
  return facts;
}

std::string RunEndDetails(TRunEnd end, const TRunTrace& t, int row) {
  if (t.stop) return t.stop->Details();
  const bool known = row >= 0 && row < static_cast<int>(DeviceTable.size());
  const TDeviceProfile* profile = known ? &DeviceTable[static_cast<size_t>(row)] : nullptr;
  switch (end) {
    case TRunEnd::None:
    case TRunEnd::Aborted: return {};
    case TRunEnd::SetupError: {
      std::string text = t.box;
      if (!t.portReason.empty()) text += " " + Quoted(t.port) + ": " + t.portReason + ".";
      if (t.portsPresent) {
        if (t.portsPresent->empty()) {
          text += " No serial ports are present.";
        } else {
          text += " Ports present:";
          for (size_t i = 0; i < t.portsPresent->size(); ++i) text += (i ? ", " : " ") + (*t.portsPresent)[i];
          text += ".";
        }
      }
      return text;
    }
    case TRunEnd::Error: return t.error + (t.writing ? "" : " Nothing was written.");
    case TRunEnd::LostPort:
      // Once the loader has answered, the run says where the port went and what the
      // device had been given by then.
      if (const TRunReport* r = Seen(t); r != nullptr && r->place != TRunPlace::Sync) {
        return "The port " + Quoted(t.port) + " failed " + WherePhrase(*r) + ": " + r->seen + "; " +
               Consequence(t, r->place) + ".";
      }
      return "A read on " + Quoted(t.port) + " failed" + (t.portReason.empty() ? "" : ": " + t.portReason) +
             "; nothing was written.";
    case TRunEnd::LineNotQuiet:
      return "Characters kept arriving on " + Quoted(t.port) + " while the loader was awaited; nothing was written.";
    case TRunEnd::BadResponse: return BadResponse(t);
    case TRunEnd::TooBig:
      if (profile == nullptr) return {};
      return "The image does not fit below the loader: " + Quoted(profile->itemText) + " takes at most " +
             std::to_string(profile->byteLimit) + " bytes. Nothing was written.";
    case TRunEnd::FirstInstruction:
      if (profile == nullptr || profile->byteLimit >= 0x10000) return {};
      // The window prepares a plain avr-gcc application itself; what reaches this test
      // went as it is.
      return std::string(
                 "Word 0 of the image is not the device's jump to its loader, without "
                 "which the device could not start the loader again; nothing was "
                 "written. Untick \"") +
             kAsIsText + "\" for an avr-gcc application, or choose one made for the " + profile->name + "'s loader.";
    case TRunEnd::FileChanged:
      return "The flash file no longer gives the image loaded at Arm (it was rebuilt, removed or edited "
             "meanwhile); nothing was written. Press Arm again to program it as it is now.";
    case TRunEnd::WrongDevice: {
      const std::string chosen = profile ? Quoted(profile->itemText) : std::string("the device type chosen");
      if (t.detectedRow < 0 || t.detectedRow >= static_cast<int>(DeviceTable.size())) {
        if (profile == nullptr) {
          return "The loader answers reads as none of the chips, so \"" + std::string(kDetectItemText) +
                 "\" cannot tell the device; nothing was written. Choose the device's row and press Arm again.";
        }
        return "The loader answers as none of the chips of the device table, but " + chosen +
               " is chosen; nothing was written. Check the device, or choose a row without a safety limit.";
      }
      const TDeviceProfile& found = DeviceTable[static_cast<size_t>(t.detectedRow)];
      // A row without a safety limit whose pages are not the chip's.
      if (profile != nullptr && found.IsChip() && !profile->IsChip()) {
        return chosen + ": " + PageSizeMismatch(*profile, found) + "; nothing was written. Choose " +
               Quoted(found.itemText) + " and press Arm again.";
      }
      return std::string("The loader answers as on an AT") + found.name + ", but " + chosen +
             " is chosen; nothing was written. Choose " + Quoted(found.itemText) + " and press Arm again.";
    }
    case TRunEnd::VerifyError: {
      // The verify compares only once every block is read: all it wrote was read back.
      const std::string counts =
          std::to_string(t.written) + " bytes written, " + std::to_string(t.written) + " read back and compared.";
      if (t.report && t.report->mismatch) {
        return "The flash read back differs from the image: " + MismatchText(*t.report->mismatch) + ". " + counts;
      }
      return "The flash read back differs from the image: " + counts;
    }
    case TRunEnd::Happy: {
      const std::string pages =
          t.pages == 0 ? std::string() : " in " + std::to_string(t.pages) + (t.pages == 1 ? " page" : " pages");
      return std::to_string(t.written) + " bytes" + pages + " programmed and verified.";
    }
    case TRunEnd::SaveCancelled: return "The flash was read but not saved: the save dialog was cancelled.";
    case TRunEnd::SaveFailed: return t.box.empty() ? "The flash was read but not saved." : t.box;
    case TRunEnd::Saved: return "Saved as " + Quoted(t.savedTo) + ".";
  }
  return {};
}

std::string WindowRowAdvice(const TDeviceProfile& fits) {
  return "choose " + Quoted(fits.itemText) + " or \"" + std::string(kDetectItemText) + "\" as the device type";
}

}  // namespace fenwo
