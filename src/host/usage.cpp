/*
 * Builds the texts of "--help" and "--version" as plain strings. UsageText appends its sections in
 * a fixed order: the introduction, each mode's command line with its description, the options from
 * KnownOptions, the exit statuses, the settings from kSettings and the log. Every prose paragraph
 * goes through AppendWrapped, which wraps words at 79 columns behind an indent. Command lines are
 * appended as literal strings and are not wrapped. VersionText joins the build constants into one
 * line.
 */
#include "host/usage.h"

#include <string_view>

#include "host/build_info.h"
#include "host/command_line.h"

namespace qvt::host {
namespace {

// The width includes the indent, so under the six-space item indent a line holds at most 73
// characters of words and spaces.
constexpr size_t kWidth = 79;
constexpr std::string_view kItemIndent = "      ";  // below an option, a setting or a command line
// For paragraphs that belong to a whole section rather than to one item. The introduction at the
// top uses no indent at all.
constexpr std::string_view kParagraphIndent = "  ";

// Appends `text` as lines of at most kWidth characters, each after `indent`.
void AppendWrapped(std::string& out, std::string_view text, std::string_view indent = kItemIndent) {
  // Counts the characters of the current output line, indent included. 0 means no line has been
  // started, so the next word starts one.
  size_t lineLength = 0;
  while (!text.empty()) {
    // Splits on single spaces only. Two spaces in a row yield an empty word, which the next check
    // skips, so a run of spaces collapses to one.
    const size_t end = text.find(' ');
    const std::string_view word = text.substr(0, end);
    // With no space left, the rest is the last word and text becomes empty, so the loop ends after
    // this word.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (word.empty()) continue;
    // Breaks only a line that has been started. With lineLength 70, a 9-letter word gives 70 + 1 +
    // 9 = 80 > 79 and moves to a new line, while an 8-letter word ends the line at exactly 79. A
    // word longer than the room after the indent still goes out whole and runs past the width.
    if (lineLength != 0 && lineLength + 1 + word.size() > kWidth) {
      out += '\n';
      lineLength = 0;
    }
    // Each line begins with the indent instead of a space, and the indent counts toward the width.
    if (lineLength == 0) {
      out += indent;
      lineLength = indent.size();
    } else {
      out += ' ';
      ++lineLength;
    }
    out += word;
    lineLength += word.size();
  }
  // Closes the last line. Empty text, or text of spaces only, yields a lone newline, which is an
  // empty line.
  out += '\n';
}

// The key heads the setting's entry. accepted and meaning are wrapped below it as two separate
// paragraphs at the item indent.
struct Setting {
  const char* key;
  const char* accepted;  // the values it takes and the default
  const char* meaning;
};

// Every setting the host reads, with the default and range its reader applies.
constexpr Setting kSettings[] = {
    {"QVT_HOST_WORKERS", "number 0 to 16; default 0",
     "Serve-mode worker threads, at most one per channel. 0 chooses one fewer than the "
     "channels, at least 1."},
    {"QVT_TRANSFORM_CACHE_MB", "number 32 to 8192 (MiB); default 512",
     "Memory for translated files kept between requests."},
    {"QVT_TRANSFORM_CACHE_ENTRY_MB", "number 1 to 512 (MiB); default 64",
     "The largest translated file the cache keeps."},
    {"QVT_HOST_SERVE_NATIVE", "boolean; default off",
     "Serve mode: also serve (and translate) a file that one of the client's standard "
     "archives holds under the requested name. Off, such a request is a miss and the client "
     "reads the file itself, so a modern file inside a standard archive is left untranslated; "
     "put modern files in a loose patch folder (Data/patch-N.mpq/) or switch this on. "
     "One-shot mode always serves them; bake mode follows this setting, as serve mode."},
    {"QVT_HOST_CONSOLE_OPENS", "boolean; default off",
     "The same as --console-opens."},
    {"QVT_HOST_PROFILE", "boolean; default on",
     "Request profiling: timings of requests and hooks, reported in the log at each "
     "interval."},
    {"QVT_HOST_PROFILE_INTERVAL_SEC", "number 5 to 600 (seconds); default 30",
     "Time between two profiling reports."},
    {"QVT_HOST_SLOW_REQUEST_MS", "number 1 to 60000 (milliseconds); default 25",
     "A request that takes at least this long counts as slow; the slowest are listed in the "
     "report."},
    {"QVT_LOG_LEVEL", "trace, debug, info, warn, error or off (the first letter counts, or a "
     "digit 0 to 5); default info",
     "The least level of the lines written to the log."},
    {"QVT_LOG_DEBUGSTRING", "boolean; default on when a debugger is attached at the first log line",
     "Copy every log line to the debugger output (here: standard error), from the first line "
     "on, before the log file opens."},
    {"QVT_LOG_FLUSH", "boolean; default off",
     "Write every log line to disk at once. Off, information lines are written in batches of "
     "64 and when the host ends (warnings at once): switch it on to follow the log of a "
     "running host."},
};

// Each option takes one line two spaces in, then its meaning wrapped at the item indent. The
// closing note on ignored arguments uses the paragraph indent, so it does not read as part of the
// last option.
void AppendOptions(std::string& out) {
  out += "Options:\n";
  for (const OptionSpec& spec : KnownOptions()) {
    out += "  ";
    out += spec.name;
    // A null value marks an option that takes no argument, so the name stands alone on its line.
    if (spec.value != nullptr) {
      out += ' ';
      out += spec.value;
    }
    out += '\n';
    AppendWrapped(out, spec.meaning);
  }
  AppendWrapped(out,
                "Any other argument, an option without its value, --out before any --provide and "
                "the bake options when no bake runs (without --bake, or beside a --provide) are "
                "ignored (each is named on standard error), so that a launcher passing more "
                "still starts the host.",
                kParagraphIndent);
}

// The leading newline leaves a blank line after the exit statuses. A paragraph on how settings are
// read comes first, then each row of kSettings in table order.
void AppendSettings(std::string& out) {
  out += "\nSettings:\n";
  AppendWrapped(out,
                "Each is read from the environment variable of its name, or else from a line "
                "\"NAME = value\" of Quorvantis.cfg in the working folder (failing that, one "
                "folder up; \"#\" and \";\" start comment lines; the first line for a name wins), "
                "once, when the host starts using it. Booleans are off when "
                "the value starts with 0, F, N, f or n and on otherwise; numbers are decimal and "
                "held to their range; an empty or unreadable value takes the default.",
                kParagraphIndent);
  for (const Setting& setting : kSettings) {
    out += "  ";
    out += setting.key;
    out += '\n';
    AppendWrapped(out, setting.accepted);
    AppendWrapped(out, setting.meaning);
  }
}

}  // namespace

std::string UsageText() {
  std::string out;
  // An empty indent puts the introduction at column 0, ahead of every indented section.
  AppendWrapped(out,
                "QuorvantisHost answers a legacy game client's file requests, translating files "
                "in newer formats into the forms the client reads.",
                "");
  // Written literally, so the bracketed groups and the hand-aligned continuation line keep their
  // layout. Only the mode descriptions below the command lines are wrapped.
  out +=
      "\nUsage:\n"
      "  QuorvantisHost [--data FOLDER] [--client-pid PID] [--console]\n"
      "                 [--console-opens]\n";
  AppendWrapped(out,
                "Serve mode: answers the client's requests over shared memory for the session "
                "of PID (without it, of the host's own process id) until the client process "
                "ends, or until an interrupt, terminate or hang-up signal.");
  out += "  QuorvantisHost [--data FOLDER] --provide NAME [--out FILE] [--provide ...]...\n";
  AppendWrapped(out,
                "One-shot mode: produces each named file as serve mode would and writes it to "
                "its output file: \"OK <bytes> bytes -> FILE\" on standard output; \"MISS NAME\" "
                "or \"cannot write FILE\" on standard error ends the run.");
  out += "  QuorvantisHost [--data FOLDER] --bake OUT [--jobs N] [--manifest FILE]\n";
  AppendWrapped(out,
                "Bake mode: produces every file serve mode would serve from the client's loose "
                "patch folders and extra patch archives, once, and writes them into one patch "
                "archive (or folder) that the client reads with no host running; a summary line "
                "on standard output at the end.");
  // The trailing blank line separates the usage block from the "Options:" heading that
  // AppendOptions writes.
  out += "  QuorvantisHost --help | -h | --version\n\n";
  AppendOptions(out);
  out += "\nExit statuses:\n";
  AppendWrapped(out,
                "Serve mode: 0 when the client ended, another host already serves the session "
                "or the client had already ended; 1 when the shared-memory channels cannot be "
                "made.",
                kParagraphIndent);
  AppendWrapped(out,
                "One-shot mode: 0 when every file was written; 1 when a name was not found; 2 "
                "when an output file could not be written.",
                kParagraphIndent);
  AppendWrapped(out,
                "Bake mode: 0 when the output was written; 1 when there was nothing to bake "
                "(nothing is written); 2 when the output could not be written (it is left as it "
                "was).",
                kParagraphIndent);
  AppendWrapped(out,
                "Ended by a signal: 128 + its number, as a shell reports it. --help and "
                "--version: 0, or 1 when standard output cannot take the text.",
                kParagraphIndent);
  // AppendSettings begins with its own newline, so no separator is added here.
  AppendSettings(out);
  out += "\nLog:\n";
  AppendWrapped(out,
                "QuorvantisHost.log in the data folder; hosts that run at the same time on one "
                "data folder share it. The host reports on the console only what a user must "
                "see at once: everything else is in the log.",
                kParagraphIndent);
  return out;
}

// One line ended by a newline: the program name, then the version, with the compiler and build
// type in parentheses, all taken from build_info.h.
std::string VersionText() {
  return std::string("QuorvantisHost ") + build::kVersion + " (" + build::kCompiler + ", " +
         build::kBuildType + " build)\n";
}

}  // namespace qvt::host
