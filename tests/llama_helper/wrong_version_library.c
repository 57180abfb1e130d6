/* A stand-in for the llama library that reports another release, so that the helper's
   version check can be seen refusing it. It has no other function. */
const char* llama_version(void) { return "0.6.0-dev"; }
