/*
 * Hands the command line to decoder_cli_main, whose result becomes the exit status.
 */
#include "decoder/decoder_flow.h"

int main(int argc, char** argv) { return vuk::decoder_cli_main(argc, argv); }
