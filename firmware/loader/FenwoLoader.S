/* The Fenwo device loader for the ATtiny13, ATtiny25, ATtiny45 and ATtiny85.
 *
 * It lives in the top of flash (96 bytes on the ATtiny13 and ATtiny25, 128 bytes on the
 * ATtiny45 and ATtiny85) and talks to the host over one wire shared with the host's
 * serial transmitter and receiver. The host sends every bit of a 24-bit loader word as
 * one whole character (drive characters 0xFE for a 0 bit, 0xFF for a 1 bit): the line
 * stays low for the start bit only (a 1 bit) or for the start bit and data bit 0 (a 0
 * bit). The loader times how long the line stays low after each start edge; a short low
 * phase is a 1 bit. It answers a 1 bit by pulling the line low (pin as output, driven
 * low) from the end of that low phase until well past data bit 1, so that the host's
 * echo of the character comes back with data bit 1 clear. The pin is an input without
 * pull-up at all other times: the line needs its pull-up outside the chip (see the
 * README).
 *
 * After reset it looks for the sync key in the stream of bits. From the key on, every 24
 * bits are one word, and the answer to a word goes out during the next 24 characters:
 * the result in bits 23..8, the ready status in bits 7..0, bit 23 first. If no key comes
 * within about a second of waiting, it starts the application through the word just
 * below its own area, which holds an rjmp to the application's start.
 *
 * Words (command byte in bits 7..0, value in bits 23..8):
 *   read a   answer the flash word at byte address a (the address wraps on the chip, so
 *            0xFFFE reads the loader's last word, its signature); the pointer becomes a+2
 *   fill w   w into the page buffer word that the pointer addresses; the pointer moves on
 *   erase    erase the page that holds the pointer
 *   write    write the page buffer to the page that holds the pointer
 *   clear    clear the page buffer
 * The command byte of fill, erase, write and clear is the value written to SPMCSR for
 * the store-program-memory instruction, as it is. Page erase and write halt the CPU for
 * about 4.5 ms; the host sends nothing meanwhile. Erase and write of a page inside the
 * loader's area are ignored, so no image can destroy the loader.
 *
 * Build parameters (C preprocessor): F_CPU and BAUD; LOADER_PIN, the PORTB bit of the
 * line (default 1, PB1).
 *
 * Registers: r21:r22:r23 are one 24-bit shift register (r23 the top byte). The host's
 * bits come in at the bottom while the answer goes out at the top, so after 24 bits it
 * holds the received word and the answer has gone. r16 counts the bits of a word and,
 * while the loader hunts for the key, is the top byte of the start-up timeout
 * r16:r25:r24. r17 times the low phase of a character. T is set while words are framed.
 * Z is the pointer; r0:r1 the data of the store-program-memory instruction.
 */

#include <avr/io.h>
#include "line/ChipFacts.h"
#include "line/LoaderConstants.h"

#if !defined(F_CPU) || !defined(BAUD)
#error "build with -DF_CPU=<clock in Hz> -DBAUD=<bits per second>"
#endif
#ifndef LOADER_PIN
#define LOADER_PIN 1
#endif
#if LOADER_PIN < 0 || LOADER_PIN > 4
#error "LOADER_PIN must be a PORTB bit from 0 to 4 (PB5 is the reset pin)"
#endif

/* The loader's area at the top of flash, from the chip facts the host reads too. The
 * larger area (128 bytes) has room for the full checks (see FULL below). */
#if defined(__AVR_ATtiny13__)
#define CHIP_FLASH_BYTES FENWO_TINY13_FLASH_BYTES
#define CHIP_PAGE_WORDS FENWO_TINY13_PAGE_WORDS
#define LOADER_BYTES FENWO_TINY13_LOADER_BYTES
#elif defined(__AVR_ATtiny25__)
#define CHIP_FLASH_BYTES FENWO_TINY25_FLASH_BYTES
#define CHIP_PAGE_WORDS FENWO_TINY25_PAGE_WORDS
#define LOADER_BYTES FENWO_TINY25_LOADER_BYTES
#elif defined(__AVR_ATtiny45__)
#define CHIP_FLASH_BYTES FENWO_TINY45_FLASH_BYTES
#define CHIP_PAGE_WORDS FENWO_TINY45_PAGE_WORDS
#define LOADER_BYTES FENWO_TINY45_LOADER_BYTES
#elif defined(__AVR_ATtiny85__)
#define CHIP_FLASH_BYTES FENWO_TINY85_FLASH_BYTES
#define CHIP_PAGE_WORDS FENWO_TINY85_PAGE_WORDS
#define LOADER_BYTES FENWO_TINY85_LOADER_BYTES
#else
#error "build for an ATtiny13, ATtiny25, ATtiny45 or ATtiny85 (-mmcu=attiny13 ...)"
#endif
/* The facts against the chip's own header, so that a slip in either shows here. */
#define FLASH_BYTES (FLASHEND + 1)
#if CHIP_FLASH_BYTES != FLASH_BYTES || 2 * CHIP_PAGE_WORDS != SPM_PAGESIZE
#error "line/ChipFacts.h does not match this chip's flash or page size (avr/io.h)"
#endif
#if LOADER_BYTES % SPM_PAGESIZE != 0
#error "the loader's area must be whole flash pages"
#endif
#if LOADER_BYTES >= 128
#define FULL 1
#else
#define FULL 0
#endif
#define LOADER_START (FLASH_BYTES - LOADER_BYTES)
#define APP_JUMP (LOADER_START - 2)

/* Clock cycles per bit on the line. */
#define BIT ((F_CPU + BAUD / 2) / BAUD)

/* Timing of one character (t = 0 at the start edge; a bit lasts BIT cycles):
 *  - the wait for the edge samples the line every 5 cycles (8 while hunting);
 *  - the low phase is counted in steps of 4 cycles; it ends at t = BIT for a 1 bit and
 *    t = 2 BIT for a 0 bit, and a count below THRESHOLD is a 1 bit;
 *  - the answer's bit drives the line from the end of the low phase plus about 12
 *    cycles until the release, which must fall after the middle of data bit 1
 *    (t = 2.5 BIT, where the host's receiver samples it) and before the stop bit
 *    (t = 6 BIT);
 *  - after the release the word's work must be done before the next start edge, at
 *    t = 7 BIT at the earliest (5 data bits) when the host sends back to back.
 * The release comes from a delay loop after the low phase. The full loader loads its
 * counter afresh (DELAY iterations of 3 cycles) and starts every count at 0. The compact
 * one has no room for the load: its loop adds STEP to the counter until it overflows,
 * so a longer low phase gives a shorter delay, and the count of the next character
 * starts from what the overflow leaves (0 to STEP - 1). */
#define COUNT_FF_MAX ((BIT - 3 + 3) / 4 + 1)       /* a 1 bit's count, edge seen at once */
#define COUNT_FE_MIN ((2 * BIT - 11 + 3) / 4 + 1)  /* a 0 bit's count, edge seen 8 late */
#if FULL
#define RESIDUE_MAX 0
#define DELAY ((23 * BIT / 10 - 12) / 3)
#define RELEASE_FF (BIT + 12 + 3 * DELAY)
#define RELEASE_FE (2 * BIT + 12 + 3 * DELAY)
#else
#define STEP_NUM (30 * (1024 - BIT))
#define STEP_DEN (4 * (23 * BIT - 110))
#define STEP ((2 * STEP_NUM + STEP_DEN) / (2 * STEP_DEN))
#define RESIDUE_MAX (STEP - 1)
#define RELEASE_FF (BIT + 12 + 3 * ((256 - COUNT_FF_MAX - RESIDUE_MAX) / STEP))
#define RELEASE_FE (2 * BIT + 12 + 3 * ((256 - COUNT_FE_MIN + STEP - 1) / STEP))
#endif
#define THRESHOLD ((COUNT_FF_MAX + RESIDUE_MAX + 1 + COUNT_FE_MIN + 1) / 2)

#if BIT < 40
#error "too few clock cycles per bit: raise F_CPU or lower BAUD"
#endif
#if COUNT_FE_MIN + RESIDUE_MAX > 250
#error "too many clock cycles per bit: lower F_CPU or raise BAUD"
#endif
#if !FULL && (STEP < 1 || STEP > 64)
#error "this clock and baud rate pair is not supported"
#endif
#if FULL && (DELAY < 1 || DELAY > 255)
#error "this clock and baud rate pair is not supported"
#endif
#if THRESHOLD - (COUNT_FF_MAX + RESIDUE_MAX) < 2 || COUNT_FE_MIN - THRESHOLD < 2
#error "this clock and baud rate pair leaves too little margin between 0 and 1 bits"
#endif
#if 10 * RELEASE_FF < 28 * BIT || 10 * RELEASE_FE > 55 * BIT || RELEASE_FE + 60 > 7 * BIT
#error "this clock and baud rate pair cannot release the line in time"
#endif

/* The start-up timeout: the hunting wait loop takes 8 cycles and subtracts TIMEOUT_STEP
 * from r16:r25:r24, which starts at 24 * 65536 (plus what r25:r24 held). */
#define TIMEOUT_STEP_RAW (24 * 65536 * 8 / F_CPU)
#if TIMEOUT_STEP_RAW < 1
#define TIMEOUT_STEP 1
#elif TIMEOUT_STEP_RAW > 63
#define TIMEOUT_STEP 63
#else
#define TIMEOUT_STEP TIMEOUT_STEP_RAW
#endif

#define PINB_IO _SFR_IO_ADDR(PINB)
#define DDRB_IO _SFR_IO_ADDR(DDRB)
#define SPMCSR_IO _SFR_IO_ADDR(SPMCSR)

#define KEY0 (FENWO_DEFAULT_SYNC_KEY & 0xFF)
#define KEY1 ((FENWO_DEFAULT_SYNC_KEY >> 8) & 0xFF)
#define KEY2 ((FENWO_DEFAULT_SYNC_KEY >> 16) & 0xFF)

/* ---------------------------------------------------------------------------------- */
/* Word 0: the reset vector of a chip that holds the loader only, an rjmp to the loader.
 * A prepared application carries the same word. The offset wraps around the flash, as
 * the program counter does (on the 8 KiB chip the loader is beyond rjmp's reach). */
        .section .fenwo_reset,"ax",@progbits
        .word   0xC000 | ((LOADER_START / 2 - 1) & 0x0FFF)

/* The word just below the loader: where the loader starts the application. Without an
 * application it jumps back into the loader, which then waits for a host again. */
        .section .fenwo_appjump,"ax",@progbits
        .global fenwo_appjump
fenwo_appjump:
        rjmp    fenwo_loader

/* ---------------------------------------------------------------------------------- */
        .section .fenwo_loader,"ax",@progbits
        .global fenwo_loader
fenwo_loader:
#if FULL
result0:                        ; answers result 0 (what every word but read answers)
        clr     r22
        clr     r23
#endif
done:                           ; the answer's status; 24 bits to the next word
        ldi     r21, FENWO_READY_STATUS
        ldi     r16, 24

        ; Wait for the start edge. While hunting, count the start-up timeout down.
idle:   brts    wait
        sbiw    r24, TIMEOUT_STEP
        sbci    r16, 0
        brcs    fenwo_appjump
wait:   sbic    PINB_IO, LOADER_PIN
        rjmp    idle

        ; Time the low phase: r17 counts from 0 (the compact loader: from the residue).
low:    inc     r17
        sbis    PINB_IO, LOADER_PIN
        rjmp    low
        cpi     r17, THRESHOLD  ; C = short = the host sent a 1
        rol     r21             ; the host's bit in, the answer's top bit out (into C)
        rol     r22
        rol     r23
        brtc    release         ; no answer while hunting
        brcc    release
        sbi     DDRB_IO, LOADER_PIN
release:
#if FULL
        ldi     r17, DELAY
1:      dec     r17
        brne    1b
#else
1:      subi    r17, 256 - STEP
        brcs    1b
#endif
        cbi     DDRB_IO, LOADER_PIN

        brtc    hunt            ; hunting: every bit may end the key
        dec     r16
        brne    wait

        ; A whole word: command in r21, value in r23:r22.
#if FULL
        tst     r21
        breq    read
        cpi     r21, FENWO_CMD_FILL
        breq    fill
        cpi     r21, FENWO_CMD_CLEAR_BUFFER
        breq    store
        cpi     r21, FENWO_CMD_ERASE
        breq    guard
        cpi     r21, FENWO_CMD_WRITE
        brne    drop
guard:  cpi     r30, lo8(LOADER_START)  ; the loader's own pages (and anything above
        ldi     r20, hi8(LOADER_START)  ; them, which the chip folds onto them) stay
        cpc     r31, r20
        brsh    result0
store:  out     SPMCSR_IO, r21
        spm
        rjmp    result0
fill:   movw    r0, r22
        out     SPMCSR_IO, r21
        spm
        adiw    r30, 2
        rjmp    result0
read:   movw    r30, r22
        lpm     r22, Z+
        lpm     r23, Z+
        rjmp    done

drop:   clt                     ; not a word of this loader: the framing is lost
        ldi     r16, 24         ; hunt again, with a fresh timeout
hunt:   cpi     r21, KEY0
        brne    wait
        cpi     r22, KEY1
        brne    wait
        cpi     r23, KEY2
        brne    wait
        set                     ; the key: framed from here (also a key word in sync)
        rjmp    result0
#else
        ; The compact loader. Commands 0x00 to 0x05 and 0x11 pass; of these 0x02 and 0x04
        ; (no SPMEN) leave the flash alone and act as read, so one path serves all:
        ; read sets the pointer, the store instruction runs with the command (a no-op for
        ; read), and every word answers the flash word at the pointer and moves it on.
        cpi     r21, FENWO_CMD_CLEAR_BUFFER
        breq    store
        cpi     r21, 6
        brsh    drop
store:  sbrs    r21, 0
        movw    r30, r22        ; read: the pointer := the value
        cpi     r30, lo8(LOADER_START)  ; no store inside the loader's own pages (nor
        ldi     r20, hi8(LOADER_START)  ; above them, which the chip folds onto them)
        cpc     r31, r20
        brsh    answer
        movw    r0, r22
        out     SPMCSR_IO, r21
        spm
answer: lpm     r22, Z+
        lpm     r23, Z+
        rjmp    done

drop:   clt                     ; not a word of this loader: the framing is lost
hunt:   cpi     r21, KEY0       ; the key's command byte and its top byte: no shift of
        brne    wait            ; two keys back to back matches both but the key's own
        cpi     r23, KEY2
        brne    wait
        set                     ; the key: framed from here (also a key word in sync)
        rjmp    done
#endif

        .org    LOADER_BYTES - 2
        .word   FENWO_SIGNATURE
