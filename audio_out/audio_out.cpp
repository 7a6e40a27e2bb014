#include "audio_out/audio_out.h"
