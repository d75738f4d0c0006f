/*
 * Plays the chip's side of the exchange in memory. Character takes bit 0 of a host character into
 * the shift register and sends one bit of the previous word's answer with the echo; after 24 bits
 * it calls Word, which works on the flash, page buffer and pointer and leaves the next answer in
 * answer_. A host therefore needs one more word to collect a result. Faults that describe a
 * lasting condition become members in the constructor; those tied to a word number or read address
 * are applied at the end of Word.
 */
#include "sim/SimLoader.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "line/LoaderConstants.h"

namespace fenwo {

namespace {

constexpr uint32_t kWordMask = 0xFFFFFF;

// What a loader with a different signature would answer to the health read: the
// signature with its bytes the wrong way round.
constexpr uint16_t kWrongSignature = static_cast<uint16_t>(((FENWO_SIGNATURE & 0xFF) << 8) | (FENWO_SIGNATURE >> 8));
static_assert(kWrongSignature != FENWO_SIGNATURE);

}  // namespace

TSimLoader::TSimLoader(const TDeviceProfile& profile, std::vector<uint8_t> flash, std::vector<TSimFault> faults)
    : profile_(profile), flash_(std::move(flash)), faults_(std::move(faults)), pageBuffer_(profile.pageSize, 0xFFFF) {
  if (flash_.size() != profile_.flashBytes) {
    throw std::invalid_argument("the flash does not match the device's flash size");
  }
  for (const TSimFault& fault : faults_) {
    switch (fault.kind) {
      case TSimFault::Kind::Absent: absent_ = true; break;
      case TSimFault::Kind::WrongHealth: wrongHealth_ = true; break;
      case TSimFault::Kind::HealthOnly: healthOnly_ = true; break;
      case TSimFault::Kind::Busy: busyNs_ = int64_t{fault.busyUs} * 1000; break;
      default: break;
    }
  }
}

// The fault members and unplugRequested_ survive. The word count restarts, so a fault bound to
// word N can fire again after the next sync.
void TSimLoader::Reset() {
  state_ = State::Hunting;
  shift_ = 0;
  bitInSlot_ = 0;
  answer_ = 0;
  pointer_ = 0;
  std::fill(pageBuffer_.begin(), pageBuffer_.end(), 0xFFFF);
  busy_ = false;
  busyUntilNs_ = 0;
  wordsFramed_ = 0;
}

uint8_t TSimLoader::Character(uint8_t c, int64_t nowNs, uint8_t dataMask) {
  uint8_t echo = c & dataMask;
  if (busy_) {
    // The CPU is halted while the chip programs itself: the character passes untouched
    // and the loader never sees its bit.
    if (nowNs < busyUntilNs_) return echo;
    busy_ = false;
  }
  if (absent_ || unplugRequested_ || state_ == State::Silent) return echo;

  // bitInSlot_ is still the index of this character: 0 picks answer bit 23, and 23 picks bit 0.
  // Clearing can only show where the host sent data bit 1 set.
  if (state_ == State::Framed && ((answer_ >> (23 - bitInSlot_)) & 1) != 0) {
    echo &= static_cast<uint8_t>(~0x02);
  }
  shift_ = ((shift_ << 1) | (c & 1u)) & kWordMask;

  if (state_ == State::Hunting) {
    if (shift_ == FENWO_DEFAULT_SYNC_KEY) {
      // The key itself frames the words; it is answered like a key word in sync.
      state_ = State::Framed;
      bitInSlot_ = 0;
      wordsFramed_ = 0;
      answer_ = FENWO_READY_STATUS;
    }
    return echo;
  }
  if (++bitInSlot_ == 24) {
    bitInSlot_ = 0;
    Word(shift_, nowNs);
  }
  return echo;
}

uint16_t TSimLoader::ReadFlashWord(uint32_t address) const {
  // With 8192 bytes of flash, address 0xFFFE wraps to 8190, the signature's place; healthOnly_
  // tells the two apart by the unwrapped address.
  const uint32_t a = address % profile_.flashBytes;
  if (wrongHealth_ && a == profile_.flashBytes - 2) return kWrongSignature;
  if (healthOnly_ && a == profile_.flashBytes - 2 && address != 0xFFFE) return 0xFFFF;
  const uint32_t b = (a + 1) % profile_.flashBytes;
  return static_cast<uint16_t>(flash_[a] | (flash_[b] << 8));
}

uint32_t TSimLoader::PageOfPointer() const {
  const uint32_t a = pointer_ % profile_.flashBytes;
  return a - a % profile_.PageBytes();
}

// A page that ends exactly at LoaderStart() is still writable; one byte of overlap refuses it.
bool TSimLoader::PageIsReserved(uint32_t pageStart) const {
  return pageStart + profile_.PageBytes() > profile_.LoaderStart();
}

void TSimLoader::Word(uint32_t word, int64_t nowNs) {
  const uint64_t n = ++wordsFramed_;
  const uint8_t command = static_cast<uint8_t>(word & 0xFF);
  const uint16_t value = static_cast<uint16_t>(word >> 8);
  uint16_t result = 0;
  bool programming = false;

  if (word == FENWO_DEFAULT_SYNC_KEY) {
    // In sync already: nothing to do.
  } else {
    switch (command) {
      case FENWO_CMD_READ:
        result = ReadFlashWord(value);
        pointer_ = static_cast<uint16_t>(value + 2);
        break;
      case FENWO_CMD_FILL:
        // With 32-word pages a pointer of 66 is word 33 and lands in slot 1. After a full page of
        // fills the pointer stands in the next page, so a read must set it back before a write
        // meant for the page just filled.
        pageBuffer_[(pointer_ >> 1) % profile_.pageSize] = value;
        pointer_ = static_cast<uint16_t>(pointer_ + 2);
        break;
      case FENWO_CMD_ERASE: {
        const uint32_t page = PageOfPointer();
        if (!PageIsReserved(page)) {
          std::fill_n(flash_.begin() + page, profile_.PageBytes(), uint8_t{0xFF});
          programming = true;
        }
        break;
      }
      case FENWO_CMD_WRITE: {
        const uint32_t page = PageOfPointer();
        if (!PageIsReserved(page)) {
          // Programming can only clear bits.
          for (uint32_t i = 0; i < profile_.pageSize; ++i) {
            // 0x0F in flash written with 0xF0 gives 0x00, so a page needs erasing first to take
            // arbitrary data.
            flash_[page + 2 * i] &= static_cast<uint8_t>(pageBuffer_[i] & 0xFF);
            flash_[page + 2 * i + 1] &= static_cast<uint8_t>(pageBuffer_[i] >> 8);
          }
          std::fill(pageBuffer_.begin(), pageBuffer_.end(), 0xFFFF);
          programming = true;
        }
        break;
      }
      case FENWO_CMD_CLEAR_BUFFER: std::fill(pageBuffer_.begin(), pageBuffer_.end(), 0xFFFF); break;
      default:
        // Not a word of this loader: the framing is lost. Hunt for the key again.
        state_ = State::Hunting;
        break;
    }
  }
  if (programming) {
    busy_ = true;
    busyUntilNs_ = nowNs + busyNs_;
  }
  answer_ = (uint32_t{result} << 8) | FENWO_READY_STATUS;

  // The command has already taken effect here, so a word that silences the loader may still have
  // changed the flash. n keeps this word's number even when Reset() zeroes the count.
  for (const TSimFault& fault : faults_) {
    if (fault.kind == TSimFault::Kind::FlipRead) {
      if (word != FENWO_DEFAULT_SYNC_KEY && command == FENWO_CMD_READ && value == fault.address) {
        answer_ ^= 1u << fault.bit;
      }
      continue;
    }
    if (fault.word != n) continue;
    switch (fault.kind) {
      case TSimFault::Kind::FlipBit: answer_ ^= 1u << fault.bit; break;
      case TSimFault::Kind::Stop: state_ = State::Silent; break;
      case TSimFault::Kind::Reset: Reset(); break;
      case TSimFault::Kind::Unplug: unplugRequested_ = true; break;
      default: break;
    }
  }
}

}  // namespace fenwo
