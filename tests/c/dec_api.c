/* A C caller drives the decoder library through its public header alone:
 * size, set up, change the output, decode (refused until a key packet),
 * read the settings back, stop. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "vuk1dec.h"

static int fail(const char* what) {
  fprintf(stderr, "dec_api: %s\n", what);
  return 1;
}

int main(void) {
  decoder_settings s;
  decoder_settings out;
  /* The library returns a 64-byte aligned handle for this block, so the block, not the handle, is
     what gets freed at the end. */
  uint64_t h_size = vd_get_h_size();
  void* block = malloc((size_t)h_size);
  void* handle;
  uint64_t mem_size;
  void* work;
  int32_t pitches[4] = {0, 0, 0, 0};
  int32_t lines[4] = {-48, 0, 0, 0};
  uint8_t packet[64];
  uint8_t picture[64 * 48 * 3 / 2];
  stream_header_info info;
  if (!block) return fail("no memory");
  memset(&s, 0, sizeof(s));
  memset(packet, 0, sizeof(packet));
  /* The fill value 0x5A lets the later check see whether a refused decode touched the picture. */
  memset(picture, 0x5A, sizeof(picture));
  s.output_format = VUK1DEC_OUTPUT_I420;
  s.width = 63;
  s.height = 48;
  s.threads = 2;
  s.ref_count = 1;

  if (vd_inits_handle(block, &s) != NULL) return fail("odd width accepted");
  s.width = 64;
  handle = vd_inits_handle(block, &s);
  if (!handle || ((uintptr_t)handle & 63) != 0) return fail("handle not aligned");
  /* Set-up must fail until a size query has succeeded on the handle. The block only serves as a
     non-null pointer here, since no work memory exists yet. */
  if (vd_init_mem_data(handle, block) != 0) return fail("set-up before the size query");

  s.output_format = VUK1DEC_OUTPUT_FORMATS;
  if (vd_get_cur_mem_size(handle, &s) != 0) return fail("format 13 accepted");
  s.output_format = VUK1DEC_OUTPUT_I420;
  mem_size = vd_get_cur_mem_size(handle, &s);
  if (mem_size == 0) return fail("size query refused");
  work = malloc((size_t)mem_size);
  if (!work) return fail("no memory");
  if (vd_init_mem_data(handle, work) != 1) return fail("set-up refused");
  /* The same settings were accepted a moment ago, so the refusal comes from the running state
     alone. */
  if (vd_get_cur_mem_size(handle, &s) != 0) return fail("size query while running");

  if (vd_set_output_format(handle, 13) != 0) return fail("format 13 taken");
  if (vd_set_output_format(handle, VUK1DEC_OUTPUT_YV12) != 1) return fail("format refused");
  vd_set_output_pitch(handle, pitches, lines, 4);
  memset(&out, 0, sizeof(out));
  vd_get_cur_settings(handle, &out);
  /* The zero pitch passed in reads back as 64, the picture width, while the explicit -48 lines
     come back unchanged. The format is the one set after set-up, not the I420 in s. */
  if (out.output_format != VUK1DEC_OUTPUT_YV12 || out.width != 64 || out.height != 48 ||
      out.output_pitch[0] != 64 || out.output_lines[0] != -48)
    return fail("settings read back");

  /* The decoder awaits a key packet: nothing is decoded or written. */
  packet[0] = 0x00;
  packet[1] = 0x01;
  /* A return of 1 is the refusal here. */
  if (vd_process_dec_frame(handle, packet, 3, NULL, picture) != 1) return fail("decoded");
  if (picture[0] != 0x5A) return fail("picture written");
  (void)vd_parse_vuk_header(packet, &info);

  vd_stop_decoder(handle);
  /* The second stop checks that stopping twice does no harm; a decode afterwards must still return
     1 rather than fail in some other way. */
  vd_stop_decoder(handle);
  if (vd_process_dec_frame(handle, packet, 3, NULL, picture) != 1) return fail("after stop");
  if (vd_get_version_n() != VUK1_VERSION || VUK1_VERSION != 0x02000700u) return fail("version");

  free(work);
  free(block);
  return 0;
}
