/*
 * Hands the command line to CalibratorMain, whose result becomes the exit code.
 */
#include "calibrator/calibrator_main.h"

int main(int argc, char** argv) { return calibrator::CalibratorMain(argc, argv); }
