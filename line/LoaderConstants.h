/* The device loader's values: the command bytes of a loader word, the loader's status
 * byte, its health answer and the sync key it waits for.
 *
 * Read by the host (C++) and by the device loader's assembly source (through the C
 * preprocessor), so only plain #defines stand outside the C++ block.
 *
 * The four commands that change flash carry the value written to the ATtiny's
 * store-program-memory control register (SPMCSR) for their operation. */
#ifndef FENWO_LOADER_CONSTANTS_H
#define FENWO_LOADER_CONSTANTS_H

#define FENWO_CMD_READ         0x00 /* set the address to the value, answer the flash word there */
#define FENWO_CMD_FILL         0x01 /* SPMEN: value into the next word of the page buffer */
#define FENWO_CMD_ERASE        0x03 /* PGERS|SPMEN: erase the page at the address */
#define FENWO_CMD_WRITE        0x05 /* PGWRT|SPMEN: write the page buffer to the page at the address */
#define FENWO_CMD_CLEAR_BUFFER 0x11 /* CTPB|SPMEN: clear the page buffer */

/* The status byte of every answer while the loader is ready. Neither 0x00 nor 0xFF,
 * so a silent line (which decodes as all zeros, or all ones when inverted) never
 * reads as ready. */
#define FENWO_READY_STATUS 0xA5

/* The loader's last flash word, its signature: flash byte 0x46 ('F') at the even
 * address, 0x57 ('W') at the odd one. */
#define FENWO_SIGNATURE 0x5746

/* The answer to a read at byte address 0xFFFE (which wraps to the loader's last word):
 * the signature in bits 23..8, the ready status in bits 7..0. */
#define FENWO_HEALTH_ANSWER ((FENWO_SIGNATURE << 8) | FENWO_READY_STATUS)

/* The sync key the loader looks for in the bit stream after reset. No shift of it by
 * 1 to 23 bits occurs inside two keys back to back, so the loader frames words at the
 * right bit; its low byte is no command byte. */
#define FENWO_DEFAULT_SYNC_KEY 0xC35A69

#if defined(__cplusplus) && !defined(__ASSEMBLER__)
#include <cstdint>

namespace fenwo {

constexpr uint8_t cmdRead = FENWO_CMD_READ;
constexpr uint8_t cmdFill = FENWO_CMD_FILL;
constexpr uint8_t cmdErase = FENWO_CMD_ERASE;
constexpr uint8_t cmdWrite = FENWO_CMD_WRITE;
constexpr uint8_t cmdClearBuffer = FENWO_CMD_CLEAR_BUFFER;

constexpr uint8_t ReadyStatus = FENWO_READY_STATUS;
constexpr uint32_t HealthAnswer = FENWO_HEALTH_ANSWER;
constexpr uint32_t DefaultSyncKey = FENWO_DEFAULT_SYNC_KEY;

// The read word for a byte address; the address goes out modulo 65536.
constexpr int32_t ReadWordAt(uint32_t address) { return static_cast<int32_t>(((address & 0xFFFF) << 8) | cmdRead); }

static_assert((HealthAnswer & 0xFF) == ReadyStatus);
static_assert(HealthAnswer <= 0xFFFFFF && DefaultSyncKey <= 0xFFFFFF);

}  // namespace fenwo
#endif

#endif /* FENWO_LOADER_CONSTANTS_H */
