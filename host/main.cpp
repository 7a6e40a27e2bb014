// The executable song: plays its embedded song while the credit notice is
// up, then asks for a fade-out and ends the process at once with exit code 1.
#include "host/embedded_song.h"
#include "host/host.h"
#include "host/notice.h"

int main() { hostRun(embeddedSongData(), kNoticeCaption, kNoticeText); }
