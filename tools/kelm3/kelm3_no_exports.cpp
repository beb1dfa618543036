// A library named kelm3.so that lacks GetDecdKVS and FreeDecsKVS, for the test
// of a decoding library without the expected functions.

extern "C" __attribute__((visibility("default"))) int Kelm3Generation() {
  return 0;
}
