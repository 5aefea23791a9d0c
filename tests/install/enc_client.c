/* A client of the installed encoder library: built outside this tree through
 * pkg-config (and the CMake package), it sizes, sets up, encodes two frames
 * and stops, using nothing but the installed header. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vuk1enc.h>

int main(void) {
  encoder_settings s;
  void* block = malloc(ve_get_h_size());
  void* handle;
  void* work = NULL;
  uint8_t* packet = malloc((size_t)vuk1enc_packet_bound(64, 48, 3));
  uint8_t picture[64 * 48 * 3 / 2];
  int64_t bytes;
  int frame;
  int32_t key = -1;
  if (!block || !packet) return 1;
  memset(picture, 100, sizeof(picture));
  ve_get_st_setting(&s, VUK1ENC_PRESET_DEFAULT);
  s.width = 64;
  s.height = 48;
  handle = ve_init_s_handle(block, &s);
  bytes = handle ? ve_get_cur_mem_size(handle, &s) : 0;
  if (bytes > 0) work = malloc((size_t)bytes);
  if (!work || ve_init_mem_data(handle, work) != 1) {
    fprintf(stderr, "enc_client: the encoder did not start\n");
    return 1;
  }
  for (frame = 0; frame < 2; ++frame) {
    if (ve_process_enc_frame(handle, picture, &key, packet) == 0) {
      fprintf(stderr, "enc_client: no packet\n");
      return 1;
    }
  }
  if (ve_stop_encoder(handle) != 2 || ve_get_version_n() != VUK1_VERSION) {
    fprintf(stderr, "enc_client: frame counter or version\n");
    return 1;
  }
  printf("enc_client: version %x, two packets\n", (unsigned)ve_get_version_n());
  free(work);
  free(packet);
  free(block);
  return 0;
}
