/* The encoder header compiles as C, and a C caller sees the settings record
 * with the library's layout. */
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include "vuk1enc.h"

int main(void) {
  encoder_settings s;
  memset(&s, 0, sizeof(s));
  if (sizeof(encoder_settings) != 432 || offsetof(encoder_settings, stats_block) != 400) {
    fprintf(stderr, "settings layout differs: %u bytes\n", (unsigned)sizeof(encoder_settings));
    return 1;
  }
  if (ve_get_st_setting(&s, VUK1ENC_PRESET_FASTER) != 0 || s.me_mode != 2 || s.width != 384 ||
      strcmp(s.vbr_stat_f, ".\\vuk_stat.sta") != 0) {
    fprintf(stderr, "preset not applied\n");
    return 1;
  }
  if (ve_get_version_n() != 0x02000700u) {
    fprintf(stderr, "version %x\n", (unsigned)ve_get_version_n());
    return 1;
  }
  return 0;
}
