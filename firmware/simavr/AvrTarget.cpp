#include "firmware/simavr/AvrTarget.h"

#include <simavr/avr_flash.h>
#include <simavr/avr_ioport.h>
#include <simavr/sim_avr.h>
#include <simavr/sim_core.h>
#include <simavr/sim_cycle_timers.h>
#include <simavr/sim_io.h>
#include <simavr/sim_irq.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string_view>

namespace fenwo {

namespace {

// The clocks the build made the loaders for, "tiny13=9600000,tiny25=8000000,...".
#ifndef FENWO_SIMAVR_CLOCKS
#define FENWO_SIMAVR_CLOCKS ""
#endif

// Data-space addresses of the registers the harness touches; the same on all four chips.
constexpr uint16_t kPinB = 0x36;
constexpr uint16_t kDdrB = 0x37;
constexpr uint16_t kPortB = 0x38;
constexpr uint16_t kSpmcsr = 0x57;
constexpr uint8_t kSpmen = 0x01, kPgers = 0x02, kPgwrt = 0x04;

// The program counter and lpm reach 64 KiB; the chip ignores the address bits above its
// flash, so the harness keeps the flash repeated up to there.
constexpr uint32_t kAddressSpace = 65536;

// simavr's raw run would sleep in real time; the harness keeps its own time.
void NoSleep(avr_t*, avr_cycle_count_t) {}

}  // namespace

uint32_t BuiltClock(const TDeviceProfile& chip) {
  const std::string_view clocks = FENWO_SIMAVR_CLOCKS;
  const std::string key = std::string(chip.name) + "=";
  for (size_t at = 0; at < clocks.size();) {
    size_t end = clocks.find(',', at);
    if (end == std::string_view::npos) end = clocks.size();
    const std::string_view entry = clocks.substr(at, end - at);
    if (entry.rfind(key, 0) == 0) {
      uint32_t hz = 0;
      for (const char c : entry.substr(key.size())) hz = hz * 10 + static_cast<uint32_t>(c - '0');
      return hz;
    }
    at = end + 1;
  }
  return chip.clockHz;  // built without the firmware's list: the chip facts' clock
}

// simavr's self-programming module with the harness's hook in front of it. The module
// must come first: simavr hands its avr_io_t back to the hook.
struct TAvrTarget::TSelfProgramming {
  avr_flash_t flash{};
  TAvrTarget* owner = nullptr;
  int (*original)(avr_io_t*, uint32_t, void*) = nullptr;

  static int Hook(avr_io_t* io, uint32_t ctl, void* param) {
    auto* self = reinterpret_cast<TSelfProgramming*>(io);
    return self->owner->StoreProgramMemory(ctl, param);
  }
};

TAvrTarget::TAvrTarget(const TDeviceProfile& model, uint32_t frequency) : model_(model), frequency_(frequency) {
  if (frequency == 0) throw std::runtime_error("the clock frequency must not be 0");
  if (!model.IsChip()) throw std::runtime_error(std::string("the ") + model.name + " is no chip that simavr runs");
  avr_ = avr_make_mcu_by_name(model.mcu);
  if (avr_ == nullptr) {
    throw std::runtime_error(std::string("simavr has no core for the ") + model.mcu);
  }
  avr_->frequency = frequency;
  avr_->log = LOG_ERROR;
  if (avr_init(avr_) != 0) {
    avr_terminate(avr_);
    std::free(avr_);  // avr_terminate leaves the core's own block to its caller
    throw std::runtime_error(std::string("simavr cannot start the ") + model.mcu);
  }
  avr_->frequency = frequency;
  avr_->sleep = NoSleep;
  if (avr_->flashend + 1 != model.flashBytes) {
    avr_terminate(avr_);
    std::free(avr_);  // avr_terminate leaves the core's own block to its caller
    throw std::runtime_error(std::string("simavr's ") + model.mcu + " has an unexpected flash size");
  }
  auto* flash = static_cast<uint8_t*>(std::realloc(avr_->flash, kAddressSpace));
  if (flash == nullptr) {
    avr_terminate(avr_);
    std::free(avr_);  // avr_terminate leaves the core's own block to its caller
    throw std::bad_alloc();
  }
  avr_->flash = flash;
  std::memset(avr_->flash, 0xFF, kAddressSpace);

  // Self-programming as the ATtiny has it: SPMCSR with SPMEN (bit 0), PGERS (1),
  // PGWRT (2), RFLB (3) and CTPB (4), the page buffer cleared by CTPB, which simavr
  // handles in its read-while-write slot.
  selfProgramming_ = std::make_unique<TSelfProgramming>();
  avr_flash_t& sp = selfProgramming_->flash;
  sp.flags = AVR_SELFPROG_HAVE_RWW;
  sp.spm_pagesize = static_cast<uint16_t>(model.PageBytes());
  sp.r_spm = kSpmcsr;
  sp.selfprgen = AVR_IO_REGBIT(kSpmcsr, 0);
  sp.pgers = AVR_IO_REGBIT(kSpmcsr, 1);
  sp.pgwrt = AVR_IO_REGBIT(kSpmcsr, 2);
  sp.blbset = AVR_IO_REGBIT(kSpmcsr, 3);
  sp.rwwsre = AVR_IO_REGBIT(kSpmcsr, 4);
  avr_flash_init(avr_, &sp);
  selfProgramming_->owner = this;
  selfProgramming_->original = sp.io.ioctl;
  sp.io.ioctl = &TSelfProgramming::Hook;
}

TAvrTarget::~TAvrTarget() {
  if (avr_ == nullptr) return;
  avr_terminate(avr_);
  std::free(avr_);  // avr_terminate leaves the core's own block to its caller
}

void TAvrTarget::WriteFlash(uint32_t at, const std::vector<uint8_t>& bytes) {
  if (at > model_.flashBytes || bytes.size() > model_.flashBytes - at) {
    throw std::runtime_error("the bytes do not fit into the flash");
  }
  std::copy(bytes.begin(), bytes.end(), avr_->flash + at);
  Mirror();
}

std::vector<uint8_t> TAvrTarget::Flash() const {
  return std::vector<uint8_t>(avr_->flash, avr_->flash + model_.flashBytes);
}

void TAvrTarget::Mirror() {
  for (uint32_t at = model_.flashBytes; at < kAddressSpace; at += model_.flashBytes) {
    std::memcpy(avr_->flash + at, avr_->flash, model_.flashBytes);
  }
}

uint64_t TAvrTarget::Now() const { return cycleBase_ + avr_->cycle; }

void TAvrTarget::Reset() {
  const uint64_t now = Now();
  const uint8_t pins = avr_->data[kPinB];
  avr_reset(avr_);
  avr_->sleep = NoSleep;
  cycleBase_ = now - avr_->cycle;
  haltedUntil_ = 0;
  // What the outside world drives onto the pins does not change with a reset.
  avr_->data[kPinB] = pins;
  KeepInputs();
  CheckPins();
}

bool TAvrTarget::Crashed() const { return avr_->state == cpu_Crashed; }

bool TAvrTarget::DrivesLow(int pin) const {
  const uint8_t mask = static_cast<uint8_t>(1u << pin);
  return (avr_->data[kDdrB] & mask) != 0 && (avr_->data[kPortB] & mask) == 0;
}

void TAvrTarget::SetInput(int pin, bool level) {
  const uint8_t mask = static_cast<uint8_t>(1u << pin);
  inputMask_ = static_cast<uint8_t>(inputMask_ | mask);
  inputLevels_ = static_cast<uint8_t>((inputLevels_ & ~mask) | (level ? mask : 0));
  avr_irq_t* irq = avr_io_getirq(avr_, AVR_IOCTL_IOPORT_GETIRQ('B'), pin);
  if (irq != nullptr) avr_raise_irq(irq, level ? 1 : 0);
  KeepInputs();
}

void TAvrTarget::KeepInputs() {
  // simavr's port writes a pin's output value into its pin register whenever the
  // direction or the output changes, and a read of the register stores what it read;
  // on the chip the register follows the wire. Put back what the outside world drives
  // (for an output pin the read takes the output value anyway).
  uint8_t& pins = avr_->data[kPinB];
  pins = static_cast<uint8_t>((pins & ~inputMask_) | (inputLevels_ & inputMask_));
}

void TAvrTarget::Watch(int pin) {
  watchMask_ = static_cast<uint8_t>(watchMask_ | (1u << pin));
  lastDdr_ = avr_->data[kDdrB];
  lastPort_ = avr_->data[kPortB];
}

std::vector<TPinEvent> TAvrTarget::TakePinEvents() {
  std::vector<TPinEvent> events;
  events.swap(pinEvents_);
  return events;
}

void TAvrTarget::CheckPins() {
  const uint8_t ddr = avr_->data[kDdrB];
  const uint8_t port = avr_->data[kPortB];
  if (watchMask_ == 0 || (ddr == lastDdr_ && port == lastPort_)) return;
  for (int pin = 0; pin < 8; ++pin) {
    const uint8_t mask = static_cast<uint8_t>(1u << pin);
    if ((watchMask_ & mask) == 0) continue;
    const int before = (lastDdr_ & mask) != 0 ? ((lastPort_ & mask) != 0 ? 1 : 0) : -1;
    const int after = (ddr & mask) != 0 ? ((port & mask) != 0 ? 1 : 0) : -1;
    if (before != after) pinEvents_.push_back({Now(), pin, after});
  }
  lastDdr_ = ddr;
  lastPort_ = port;
}

int TAvrTarget::StoreProgramMemory(uint32_t ctl, void* param) {
  avr_io_t* io = &selfProgramming_->flash.io;
  if (ctl != AVR_IOCTL_FLASH_SPM) return selfProgramming_->original(io, ctl, param);

  const uint8_t spmcsr = avr_->data[kSpmcsr];
  const bool enabled = (spmcsr & kSpmen) != 0;
  const bool erase = enabled && (spmcsr & kPgers) != 0;
  const bool write = enabled && !erase && (spmcsr & kPgwrt) != 0;

  // The chip ignores the address bits above its flash, and erases the whole page that
  // holds Z (simavr would erase a page's length from Z on).
  const uint8_t zl = avr_->data[R_ZL], zh = avr_->data[R_ZH];
  uint32_t z = (static_cast<uint32_t>(zh) << 8 | zl) & (model_.flashBytes - 1);
  if (erase) z &= ~(model_.PageBytes() - 1);
  avr_->data[R_ZL] = static_cast<uint8_t>(z);
  avr_->data[R_ZH] = static_cast<uint8_t>(z >> 8);
  const int result = selfProgramming_->original(io, ctl, param);
  avr_->data[R_ZL] = zl;
  avr_->data[R_ZH] = zh;

  if (erase || write) {
    if (erase) ++pagesErased_;
    if (write) ++pagesWritten_;
    Mirror();
    haltedUntil_ = Now() + CyclesOfUs(kProgrammingUs);
  }
  return result;
}

void TAvrTarget::Run(uint64_t until, TPinDriver* driver) {
  const uint32_t addressMask = model_.flashBytes - 1;
  for (;;) {
    uint64_t now = Now();
    if (driver != nullptr && now >= driver->Next()) {
      driver->At(now);
      continue;
    }
    if (now >= until) return;
    const int state = avr_->state;
    if (now < haltedUntil_ || (state != cpu_Running && state != cpu_Sleeping)) {
      // The CPU waits (page erase or write) or has stopped; time and the peripherals
      // go on.
      uint64_t next = until;
      if (now < haltedUntil_) next = std::min(next, haltedUntil_);
      if (driver != nullptr) next = std::min(next, driver->Next());
      avr_->cycle += std::max<uint64_t>(1, next - now);
      avr_cycle_timer_process(avr_);
      continue;
    }
    avr_run(avr_);
    avr_->pc &= addressMask;
    KeepInputs();
    CheckPins();
  }
}

}  // namespace fenwo
