/* A C caller drives the encoder library through its public header alone:
 * size, set up, change settings, encode, stop, plan a second pass. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "vuk1enc.h"

static int fail(const char* what) {
  fprintf(stderr, "enc_api: %s\n", what);
  return 1;
}

int main(void) {
  encoder_settings s;
  uint32_t h_size = ve_get_h_size();
  void* block = malloc(h_size);
  void* handle;
  int64_t mem_size;
  void* work;
  int32_t pitches[2] = {64, 32};
  uint8_t picture[64 * 48 * 3 / 2];
  uint8_t* packet = malloc((size_t)vuk1enc_packet_bound(64, 48, 3));
  /* The encoder reports 0 or 1 here, so -1 shows that a call left the value alone. */
  int32_t key = -1;
  uint32_t length;
  int frame;
  if (!block || !packet) return fail("no memory");
  memset(picture, 128, sizeof(picture));

  ve_get_st_setting(&s, VUK1ENC_PRESET_DEFAULT);
  s.width = 64;
  s.height = 48;
  s.threads = 1;
  s.simd_mode = VUK1ENC_KERNELS_SIMD;

  s.width = 63;
  /* The block is used again after this refusal, so a failed call must not spoil it for the next
     one. */
  if (ve_init_s_handle(block, &s) != NULL) return fail("odd width accepted");
  s.width = 64;
  handle = ve_init_s_handle(block, &s);
  if (!handle || ((uintptr_t)handle & 63) != 0) return fail("handle not aligned");

  s.simd_mode = VUK1ENC_KERNELS_REFUSE;
  /* The refused selector must leave the handle usable, because the same query is repeated below
     with a valid one. */
  if (ve_get_cur_mem_size(handle, &s) != 0) return fail("selector 0 accepted");
  s.simd_mode = VUK1ENC_KERNELS_SIMD;
  mem_size = ve_get_cur_mem_size(handle, &s);
  if (mem_size <= 0) return fail("size query refused");
  work = malloc((size_t)mem_size);
  if (!work) return fail("no memory");
  if (ve_init_mem_data(handle, work) != 1) return fail("set-up refused");

  ve_set_input_format(handle, VUK1ENC_INPUT_I420);
  ve_set_input_pitch(handle, pitches, 2);
  s.viz_dist = 80;
  /* The settings change is applied while the encoder is set up, and the quality level read back
     must still match the one in s. */
  ve_mod_compr_set(handle, &s);
  if (ve_get_vbr_por(handle) != s.quality_level) return fail("quality level");
  if (ve_get_cur_mem_size(handle, &s) != 0) return fail("size query while running");

  for (frame = 0; frame < 3; ++frame) {
    length = ve_process_enc_frame(handle, picture, &key, packet);
    /* Flags byte, the header on the key frame, then the container. */
    if (length < 2) return fail("packet too short");
    /* Bit 0x20 of the flags byte marks the key frame, and the header's "VUK1" starts right after
       that byte. */
    if (frame == 0 && (key != 1 || !(packet[0] & 0x20) || memcmp(packet + 1, "VUK1", 4) != 0))
      return fail("first frame not a key frame");
    if (frame > 0 && key != 0) return fail("key frame later");
  }

  /* The counter equals the three frames encoded above, and a repeated stop must return the same
     number instead of resetting it. */
  if (ve_stop_encoder(handle) != 3) return fail("frame counter");
  if (ve_stop_encoder(handle) != 3) return fail("second stop");
  key = -1;
  /* After a stop the length is 0 and key keeps its -1, so the call wrote no frame type. */
  if (ve_process_enc_frame(handle, picture, &key, packet) != 0 || key != -1)
    return fail("encoded after stop");
  /* No statistics were supplied for a second pass, so planning one must give -1. */
  if (ve_test_secondary_pass_encoder(handle, &s) != -1) return fail("no statistics");
  if (ve_get_version_n() != VUK1_VERSION || VUK1_VERSION != 0x02000700u) return fail("version");

  free(work);
  free(packet);
  free(block);
  return 0;
}
