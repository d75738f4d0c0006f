; Blink for the ATtiny85: toggles PB0 about every half second (on for 0.5 s, off for 0.5 s)
; at F_CPU = 8 MHz, the clock the README's fuse recipe sets (internal RC oscillator,
; CKDIV8 off). At the factory setting (1 MHz) it would be eight times slower.
;
; Prepared for the device loader, which sits at the top 128 bytes of the flash (byte
; 0x1F80 up): after reset word 0 jumps into the loader, and the loader starts the
; application through the word just below its area (byte 0x1F7E), which jumps to the
; application's real start.

#include <avr/io.h>

        .section .text
        .global reset
reset:
        ; rjmp 0x1F80, written out: from word 0 the loader lies 4031 words ahead, beyond
        ; rjmp's reach, but rjmp wraps around on an 8 KiB device (0xC000 | -65 & 0xFFF).
        .word   0xCFBF

start:
        sbi     _SFR_IO_ADDR(DDRB), PB0         ; PB0 drives the LED
toggle:
        sbi     _SFR_IO_ADDR(PINB), PB0         ; writing 1 to PINB0 toggles PORTB0
        ldi     r18, 16                         ; 16 x 65536 x 4 cycles: 0.52 s at 8 MHz
outer:
        ldi     r24, 0
        ldi     r25, 0
inner:
        sbiw    r24, 1
        brne    inner
        dec     r18
        brne    outer
        rjmp    toggle

        ; The application's entry as the loader sees it: the word just below the loader.
        .section .appentry,"ax",@progbits
        .global appentry
appentry:
        rjmp    start
