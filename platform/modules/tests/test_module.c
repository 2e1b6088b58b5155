/* A module the loader tests install under Windows names. */
#ifndef DUNE9X_TEST_ANSWER
#define DUNE9X_TEST_ANSWER 42
#endif

__attribute__((visibility("default"))) int dune9x_test_answer(void) { return DUNE9X_TEST_ANSWER; }
