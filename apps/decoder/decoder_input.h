// The decoder program's input: the choice between a raw stream and an AVI
// file, the raw stream reader (each packet's head read byte by byte and
// retained, so that the packet handed to the library is the bytes the
// encoder wrote), and the reading of whole packets into the packet buffer,
// which grows with the bytes that really arrive and never beyond the packet
// limit.
#pragma once

#include <cstddef>
#include <cstdint>

#include "decoder/decoder_app.h"

namespace vuk {

// Chooses the input kind (input_raw, input_avi, else the name's extension:
// ".avi" AVI, ".mkv" refused, anything else a raw stream), opens the input
// and reads what the kind needs first (the raw stream's first packet head,
// the AVI file's headers and index); the picture size goes into the
// settings and the input frame rate into state.avi's rate and scale.
// Returns the kind, or 0 when the input cannot be opened or is refused (an
// AVI refusal first warns "AVI: <the failed check>").
uint32_t open_decoder_input(decoder_app_state& state);

// Opens the raw stream ("-" is the standard input) and reads the first
// packet head, which must carry a sequence header. 3, or 0.
uint32_t raw_reader_open(decoder_app_state& state);

// Results of read_packet_header. The Part's 0 is split three ways so that
// the loop can say why it ended.
enum raw_head_result : int {
  raw_head_end = 0,      // the input ended before the flags byte
  raw_head_read = 1,     // a packet head was read
  raw_head_cut = 2,      // the input ended inside the head
  raw_head_invalid = 3,  // reserved flag bits, wrong magic or an invalid total
};
int read_packet_header(decoder_app_state& state);

// The size, the flag word and the optional fields of a sequence header,
// after its magic, retained.
// 0, or 1 when the input ended early.
int read_sequence_header_tail(decoder_app_state& state);

// The LEB128 total, retained, into the payload size: 0; 1 when the input
// ended before the number did; 2 when the number is invalid (a fifth byte
// with bit 7 set, or value bits beyond 32), as the library rules.
int read_size_varint(decoder_app_state& state);

// Closes the input (the standard input too), frees the packet buffer and
// releases the AVI index.
void close_decoder_input(decoder_app_state& state);

// Zero bytes kept behind every packet: the header probe reads up to 59
// bytes from a packet's start whatever its length.
constexpr size_t packet_tail_bytes = 64;

// The largest packet the program decodes for a picture size: 64 bytes per
// luma sample of the size rounded up to 16, plus 1 MiB, and never more than
// the format allows (a total below 2^32 behind the longest head).
uint64_t packet_limit_for(uint32_t width, uint32_t height);

// How reading the next packet ended.
enum packet_status : int {
  packet_in_buffer = 0,     // the buffer holds a packet to hand over
  packet_input_end = 1,     // the input has no further packet
  packet_input_cut = 2,     // the input ends inside the packet
  packet_head_invalid = 3,  // a raw packet head that cannot be read on
};

struct next_packet {
  packet_status status;
  uint64_t length;     // bytes to hand to the library
  uint64_t real_size;  // bytes of the packet (raw) or the chunk (AVI)
  bool whole;          // the whole packet is in the buffer
  uint32_t ref_count;  // the reference count its sequence header asks for, or 0
};

// Reads the next packet of either kind into the packet buffer. A packet
// above state.packet_limit is not read: it warns, its payload is skipped,
// and only its head is handed over (the library refuses it). An AVI packet
// whose own length exceeds its chunk is handed over as the chunk, not whole.
next_packet read_next_packet(decoder_app_state& state);

// The first packet: for a raw stream its payload behind the head that
// raw_reader_open read, for an AVI file frame 0.
next_packet read_first_packet(decoder_app_state& state);

}  // namespace vuk
