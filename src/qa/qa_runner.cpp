// QA script runner: not built yet.
#include "frame/tessera.h"

extern "C" TESSERA_API uint8_t tsQATest(const char *) { return 0; }
extern "C" TESSERA_API uint8_t tsQASingleTest(const char *, QaContext *) { return 0; }
