#pragma once
// The modal credit notice that holds the program open while the song plays.

constexpr const char* kNoticeCaption = "vesk / drovenhalt - used q7/zu";
constexpr const char* kNoticeText = "vesk / drovenhalt - used q7/zu ";  // ends in one blank

// Readies the notice for credits in UTF-8 under any locale. It sets the
// environment, so it runs before the program starts any thread.
void noticePrepare();

// Shows `text` under `caption` with one OK button and returns when it is
// dismissed: a message box on a desktop; without a display, the two lines on
// the terminal and a wait for Enter; with neither, at once.
void noticeShow(const char* caption, const char* text);
