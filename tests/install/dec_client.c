/* A client of the installed decoder library: built outside this tree through
 * pkg-config (and the CMake package), it sizes, sets up and stops a decoder,
 * using nothing but the installed header. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vuk1dec.h>

int main(void) {
  decoder_settings s;
  void* block = malloc((size_t)vd_get_h_size());
  void* handle;
  void* work = NULL;
  uint64_t bytes;
  if (!block) return 1;
  memset(&s, 0, sizeof(s));
  s.output_format = VUK1DEC_OUTPUT_I420;
  s.width = 64;
  s.height = 48;
  s.ref_count = 1;
  handle = vd_inits_handle(block, &s);
  bytes = handle ? vd_get_cur_mem_size(handle, &s) : 0;
  if (bytes > 0) work = malloc((size_t)bytes);
  if (!work || vd_init_mem_data(handle, work) != 1) {
    fprintf(stderr, "dec_client: the decoder did not start\n");
    return 1;
  }
  vd_stop_decoder(handle);
  if (vd_get_version_n() != VUK1_VERSION) {
    fprintf(stderr, "dec_client: version\n");
    return 1;
  }
  printf("dec_client: version %x, started and stopped\n", (unsigned)vd_get_version_n());
  free(work);
  free(block);
  return 0;
}
