// The run-wide state's log. See run_state.h.
#include "bakelux/level/run_state.h"

#include "formats/filez.h"

namespace {

// The log is a text file with CR LF line ends, also for the breaks inside
// a multi-line text.
void appendLogText(std::FILE* file, const std::string& text) {
    std::string out;
    out.reserve(text.size() + 8);
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    out += "\r\n";
    std::fwrite(out.data(), 1, out.size(), file);
}

}  // namespace

void logLine(BakeluxState& state, const std::string& text) {
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
    RunLog& log = state.log;
    if (!log.enabled) return;
    if (!log.file) {
        const std::string name = stageOutput(state.files, state.baseName + ".lm.log");
        log.file = createFreshFile(name);
        log.created = log.file != nullptr;
        if (!log.file) {
            std::printf("ERROR: cannot open/create log file.\n");
            log.enabled = false;
            return;
        }
    }
    appendLogText(log.file, text);
}

void closeLog(BakeluxState& state) {
    if (!state.log.file) return;
    std::fclose(state.log.file);
    state.log.file = nullptr;
}
