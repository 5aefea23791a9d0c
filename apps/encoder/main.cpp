#include <cstdlib>

#include "encoder/encoder_options.h"
#include "encoder/encoder_output.h"

int main(int argc, char** argv) {
  // Static: the record holds the AVI writer's header image and indexes.
  static vuk::encoder_app app;
  vuk::print_encoder_banner();
  char** list = vuk::parse_encoder_arguments(app, argc, argv);
  vuk::select_output(app);
  std::free(list);
  return 0;
}
