/*
 * Runs the encoder's command line and exits with its result.
 */
#include "encoder/encoder_flow.h"

int main(int argc, char** argv) { return vuk::encoder_cli_main(argc, argv); }
