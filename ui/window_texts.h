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

// File > Options: its title, and its controls' labels, each with '&' before its access key (no
// two alike, the dialog's OK and Cancel buttons having none).
inline constexpr char kOptionsTitle[] = "Options";
inline constexpr char kKeepGoingLabel[] = "&Keep going past a map that fails (see Results)";
inline constexpr char kOutputFolderLabel[] = "Output &folder (empty: beside each map):";
inline constexpr char kBrowseLabel[] = "&Browse\u2026";
inline constexpr char kUpdateLabel[] = "Only maps whose output is &missing or older";
inline constexpr char kQuestionLabel[] = "When \"Nothing changed !!!\" would ask";
inline constexpr char kAskLabel[] = "&Ask each time";
inline constexpr char kAlwaysOkLabel[] = "Always answer &OK";
inline constexpr char kAlwaysCancelLabel[] = "Always answer &Cancel";
inline constexpr char kOutputThereLabel[] = "When an output is already there";
inline constexpr char kReplaceLabel[] = "&Replace it";
inline constexpr char kKeepOutputLabel[] = "Kee&p it and pass the map over";
inline constexpr char kChooseFolderTitle[] = "Output folder";

}  // namespace velmora::ui
