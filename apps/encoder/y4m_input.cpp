/*
 * Turns a YUV4MPEG2 stream into planar 4:2:0 pictures, one per call. Opening parses the header
 * line into size, rate and chroma text, looks that text up in a table and derives the buffer sizes
 * and the converter from the row found. Fetching a frame reads the luma, plus chroma that is
 * already 4:2:0, into the picture buffer, reads other chroma planes into the auxiliary buffer and
 * lets the converter write the final planes. The reader struct carries the state between calls, so
 * open comes first, fetch repeats and close ends.
 */
#include "encoder/y4m_input.h"

#include <strings.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "core/geometry.h"

namespace vuk {

namespace {

// The header line without its newline; 255 characters without one fail.
constexpr size_t header_line_limit = 255;
// Bytes after "FRAME" and its separator that may precede the newline.
constexpr int frame_parameter_limit = 79;
// Both limits count the tag letter. A C token of 16 characters carries 15 of text, which with its
// terminator exactly fills chroma_type[16], so a higher limit needs a larger field.
constexpr int c_token_limit = 16;
constexpr int x_token_limit = 63;

// Sizes in terms of the output picture: half_by_half is one 4:2:0 chroma plane, half_by_full has
// that plane's width but the full picture height, for converters that resample rows before halving
// columns.
enum class aux_scratch : uint8_t { none, half_by_half, half_by_full };

// One row per chroma type: how its planes lie in the stream, where they are read and which
// converter finishes them. With chroma_in_destination false, only luma is read into the picture.
struct chroma_type_entry {
  const char* names[2];
  int32_t bit_depth;
  int32_t dec_h;
  int32_t dec_v;
  bool chroma_in_destination;  // 4:2:0 read straight into place
  int32_t aux_planes;          // source planes read into the auxiliary buffer
  aux_scratch scratch;         // converter scratch behind them
  y4m_chroma_converter convert;
};

// Compared in this order with the header's chroma text.
constexpr chroma_type_entry chroma_types[] = {
    {{"420p16", "420p16le"}, 16, 2, 2, true, 0, aux_scratch::none, convert_chroma_none},
    {{"420p10", "420p10le"}, 10, 2, 2, true, 0, aux_scratch::none, convert_chroma_none},
    {{"420", "420jpeg"}, 8, 2, 2, true, 0, aux_scratch::none, convert_chroma_none},
    {{"420mpeg2", nullptr}, 8, 2, 2, false, 2, aux_scratch::none, convert_chroma_420mpeg2},
    {{"420paldv", nullptr}, 8, 2, 2, false, 2, aux_scratch::half_by_half, convert_chroma_420paldv},
    {{"422jpeg", nullptr}, 8, 2, 1, false, 2, aux_scratch::none, convert_chroma_422jpeg},
    {{"422", nullptr}, 8, 2, 1, false, 2, aux_scratch::half_by_full, convert_chroma_422},
    {{"411", nullptr}, 8, 4, 1, false, 2, aux_scratch::half_by_full, convert_chroma_411},
    {{"444", nullptr}, 8, 1, 1, false, 2, aux_scratch::half_by_full, convert_chroma_444},
    // The alpha plane is read with the chroma planes; the scratch overwrites it.
    {{"444alpha", nullptr}, 8, 1, 1, false, 3, aux_scratch::none, convert_chroma_444},
    {{"mono", nullptr}, 8, 0, 0, false, 0, aux_scratch::none, convert_chroma_mono},
};

const chroma_type_entry* find_chroma_type(const char* text) {
  for (const chroma_type_entry& e : chroma_types) {
    for (const char* name : e.names) {
      // Whole names are compared, so "420" does not catch "420p10"; the null test covers rows with
      // a single name.
      if (name && std::strcmp(name, text) == 0) return &e;
    }
  }
  return nullptr;
}

// An optionally signed decimal number after optional blanks, as "%d" reads
// one, but refused (null) when it does not fit 32 bits. Returns the first
// character after it.
const char* read_header_number(const char* p, int32_t& out) {
  while (std::isspace(static_cast<unsigned char>(*p))) ++p;
  const bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  if (!std::isdigit(static_cast<unsigned char>(*p))) return nullptr;
  int64_t v = 0;
  for (; std::isdigit(static_cast<unsigned char>(*p)); ++p) {
    v = v * 10 + (*p - '0');
    // Stopping here keeps the next v * 10 far inside 64 bits. INT32_MAX + 1 may pass because
    // -2147483648 is valid; without the minus sign the check after the loop refuses it.
    if (v > int64_t{INT32_MAX} + 1) return nullptr;
  }
  v = negative ? -v : v;
  if (v > INT32_MAX) return nullptr;
  out = static_cast<int32_t>(v);
  return p;
}

// "<number>:<number>".
bool read_header_pair(const char* p, int32_t& a, int32_t& b) {
  p = read_header_number(p, a);
  if (!p || *p != ':') return false;
  return read_header_number(p + 1, b) != nullptr;
}

// XCOLORRANGE=FULL or =LIMITED; other extensions, and other values, say
// nothing the encoder uses.
void read_colour_range(y4m_reader& r, const char* token) {
  constexpr char tag[] = "XCOLORRANGE=";
  if (std::strncmp(token, tag, sizeof tag - 1) != 0) return;
  const char* value = token + sizeof tag - 1;
  if (strcasecmp(value, "FULL") == 0) r.colour_range = y4m_range_full;
  if (strcasecmp(value, "LIMITED") == 0) r.colour_range = y4m_range_limited;
}

int header_error() {
  std::fputs("Error parsing YUV4MPEG2 header.\n", stderr);
  return -1;
}

// Fills the reader's size, rate, aspect, interlace character and chroma text
// from the tags of the header line (tokens from its 6th character on).
int read_header_tags(y4m_reader& r, char* line, char& interlace) {
  bool have_w = false, have_h = false, have_f = false;
  char* p = line + 5;
  bool first = true;
  while (*p) {
    char* token = p;
    while (*p && *p != ' ') ++p;
    // Ends the token in place and steps past the space. At the end of the line p stays on the
    // terminator, which ends the loop; two spaces in a row give an empty token, which the switch
    // ignores.
    if (*p) *p++ = '\0';
    if (first) {  // the rest of the magic
      first = false;
      continue;
    }
    const size_t length = std::strlen(token);
    switch (token[0]) {
      case 'W':
        if (!read_header_number(token + 1, r.width)) return header_error();
        have_w = true;
        break;
      case 'H':
        if (!read_header_number(token + 1, r.height)) return header_error();
        have_h = true;
        break;
      case 'F':
        if (!read_header_pair(token + 1, r.fps_num, r.fps_den)) return header_error();
        have_f = true;
        break;
      case 'A':
        if (!read_header_pair(token + 1, r.aspect_num, r.aspect_den)) return header_error();
        if (r.aspect_num < 0 || r.aspect_den < 0) return header_error();
        break;
      case 'I':
        interlace = token[1];
        break;
      case 'C':
        if (length > c_token_limit) return header_error();
        std::memcpy(r.chroma_type, token + 1, length);  // text and terminator
        break;
      case 'X':
        if (length > x_token_limit) return header_error();
        read_colour_range(r, token);
        break;
      default:
        break;
    }
  }
  // Size and rate are mandatory. Aspect, interlacing and chroma text keep what the caller set
  // beforehand when their tags are absent.
  if (!have_w || !have_h || !have_f) return header_error();
  return 0;
}

}  // namespace

int y4m_input_open(y4m_reader& r, std::FILE* file, const uint8_t* already, size_t count) {
  // Overwrites the buffer pointers without freeing them, so a reader that is still open would leak
  // both.
  r = y4m_reader{};
  char line[header_line_limit + 1];
  size_t n = 0;
  for (size_t i = 0;;) {
    // Tested before each read, so a line that ends normally has at most 254 characters and the
    // terminator fits.
    if (n == header_line_limit) {
      std::fputs("Error parsing header; not a YUV2MPEG2 file?\n", stderr);
      return -1;
    }
    int c;
    if (i < count) {
      c = already[i++];
    } else if ((c = std::getc(file)) == EOF) {
      return -1;
    }
    if (c == '\n') break;
    line[n++] = static_cast<char>(c);
  }
  line[n] = '\0';
  if (n < 8 || std::memcmp(line, "YUV4MPEG", 8) != 0) {
    std::fputs("Incomplete magic for YUV4MPEG file.\n", stderr);
    return -1;
  }
  if (line[8] != '2') {
    std::fputs("Incorrect YUV input file version; YUV4MPEG2 required.\n", stderr);
  }
  // Stands when the header has no C tag; a tag overwrites it.
  std::strcpy(r.chroma_type, "420");
  char interlace = '?';
  if (read_header_tags(r, line, interlace) < 0) return -1;
  // A pair with a zero term says as little as a missing tag.
  if (r.aspect_num == 0 || r.aspect_den == 0) r.aspect_num = r.aspect_den = 0;

  switch (interlace) {
    case '?':
      std::fputs("Warning: Input video interlacing format unknown; assuming progressive scan.\n",
                 stderr);
      r.interlace = y4m_progressive;
      break;
    case 'm':
      std::fputs("Mixed interlaced mode not supported. \n", stderr);
      return -1;
    case 't':
      r.interlace = y4m_top_field_first;
      break;
    case 'b':
      r.interlace = y4m_bottom_field_first;
      break;
    // Covers "Ip", a bare "I" and unknown letters, without a warning.
    default:
      r.interlace = y4m_progressive;
      break;
  }

  const chroma_type_entry* type = find_chroma_type(r.chroma_type);
  if (!type) {
    std::fprintf(stderr, "Unknown chroma sampling type: %s\n", r.chroma_type);
    return -1;
  }
  // Every size below is computed from a checked picture size.
  if (r.width < 1 || r.width > max_coded_size || r.height < 1 || r.height > max_coded_size) {
    std::fprintf(stderr, "YUV4MPEG2 picture size %dx%d is outside 1..%d.\n", r.width, r.height,
                 max_coded_size);
    return -1;
  }
  r.bit_depth = type->bit_depth;
  r.src_dec_h = type->dec_h;
  r.src_dec_v = type->dec_v;
  r.dst_dec_h = 2;
  r.dst_dec_v = 2;
  r.convert = type->convert;

  const int64_t w = r.width, h = r.height;
  const int64_t dw = (w + 1) / 2, dh = (h + 1) / 2;
  const int64_t sample_bytes = r.bit_depth > 8 ? 2 : 1;
  r.dst_buf_size = sample_bytes * (w * h + 2 * dw * dh);
  r.dst_read_size = type->chroma_in_destination ? r.dst_buf_size : w * h;
  // Mono has decimation 0, which must not reach the division. Others round up: 4:1:1 at width 6
  // gives (6 + 3) / 4 = 2 samples.
  const int64_t cw = type->dec_h ? (w + type->dec_h - 1) / type->dec_h : 0;
  const int64_t ch = type->dec_v ? (h + type->dec_v - 1) / type->dec_v : 0;
  r.aux_read_size = type->aux_planes * cw * ch;
  r.aux_buf_size = r.aux_read_size;
  if (type->scratch == aux_scratch::half_by_half) r.aux_buf_size += dw * dh;
  if (type->scratch == aux_scratch::half_by_full) r.aux_buf_size += dw * h;

  r.dst_alloc = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(r.dst_buf_size) + 256));
  // Types without auxiliary data keep a null pointer, so the check below counts null as failure
  // only when a size was asked for.
  if (r.aux_buf_size)
    r.aux = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(r.aux_buf_size)));
  if (!r.dst_alloc || (r.aux_buf_size && !r.aux)) {
    std::fprintf(stderr, "Out of memory for a %dx%d YUV4MPEG2 picture.\n", r.width, r.height);
    y4m_input_close(r);
    return -1;
  }
  // Negating the address and masking gives the distance to the next multiple of 64: an address
  // ending in 0x10 moves by 48. The shift is at most 63, within the 256 spare bytes.
  r.dst = r.dst_alloc + (-reinterpret_cast<uintptr_t>(r.dst_alloc) & 63);
  return 0;
}

int y4m_input_fetch_frame(y4m_reader& r, std::FILE* file) {
  if (!r.dst) return -1;
  uint8_t head[6];
  // Fewer than 6 bytes count as the end of the stream, even if some were read.
  if (std::fread(head, 1, sizeof head, file) < sizeof head) return 0;
  if (std::memcmp(head, "FRAME", 5) != 0) {
    std::fputs("Loss of framing in Y4M input data\n", stderr);
    return -1;
  }
  if (head[5] != '\n') {
    int scanned = 0;
    for (; scanned < frame_parameter_limit; ++scanned) {
      const int c = std::getc(file);
      if (c == EOF || c == '\n') break;
    }
    // Reached only when none of the 79 bytes was a newline. End of file leaves the loop earlier,
    // and the picture read below then fails.
    if (scanned == frame_parameter_limit) {
      std::fputs("Error parsing Y4M frame header\n", stderr);
      return -1;
    }
  }
  const size_t dst_bytes = static_cast<size_t>(r.dst_read_size);
  const size_t aux_bytes = static_cast<size_t>(r.aux_read_size);
  if (std::fread(r.dst, 1, dst_bytes, file) != dst_bytes ||
      (aux_bytes && std::fread(r.aux, 1, aux_bytes, file) != aux_bytes)) {
    std::fputs("Error reading Y4M frame data.\n", stderr);
    return -1;
  }
  // The converter must run after both reads: it takes its source planes from aux and may overwrite
  // what lies behind them.
  r.convert(r, r.dst, r.aux);
  return 1;
}

// Also works after a partial allocation, since free accepts null. Zeroing makes a second close
// harmless and a later fetch return -1.
void y4m_input_close(y4m_reader& r) {
  std::free(r.dst_alloc);
  std::free(r.aux);
  r = y4m_reader{};
}

}  // namespace vuk
