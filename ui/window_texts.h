#pragma once
// The texts both windows show of their own.

namespace velmora::ui {

// The application title: the caption of notes, of the failure box and of the stop question.
inline constexpr char kApplicationTitle[] = "Velmora";
// The main window's caption.
inline constexpr char kCaption[] = "  TAVU to KW";
inline constexpr char kDialogTitle[] = "Open a TAVU MAP";
// Said before a batch whose tables files have errors; each such file follows.
inline constexpr char kTablesNotUsed[] =
    "A tables file with errors is not used: this batch runs without it.";
// Asked when the window is closed while a batch runs.
inline constexpr char kStopQuestion[] =
    "A batch is running.\n\nStop it after the current map and close the window?";

}  // namespace velmora::ui
