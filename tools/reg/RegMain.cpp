// The `reg` program: the command of RegCommand.h on the process's standard streams.
#include "tools/reg/RegCommand.h"

#include "platform/text.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Writes the command's UTF-16 text to the standard streams as UTF-8 and reads its answers from
// standard input.
class CStdConsole : public QVTools::IRegConsole {
public:
    void Out(std::u16string_view text) override { Write(stdout, text); }
    void Err(std::u16string_view text) override {
        // Output still buffered goes out first, so text and error messages keep their order on a
        // shared terminal.
        std::fflush(stdout);
        Write(stderr, text);
    }
    bool ReadLine(std::u16string& line) override {
        // A question written with Out is shown before the wait for the answer.
        std::fflush(stdout);
        char buffer[256];
        // fgets takes at most 255 bytes; end of input or a read error gives false.
        if (!std::fgets(buffer, sizeof(buffer), stdin)) return false;
        std::string text(buffer);
        // A longer line is read to its end and cut to what fitted.
        if (text.empty() || text.back() != '\n') {
            // The rest of the line is dropped, so the next ReadLine starts on the next line.
            int c = 0;
            while ((c = std::fgetc(stdin)) != EOF && c != '\n') {
            }
        }
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        line = plat::Utf8ToUtf16(text);
        return true;
    }

private:
    static void Write(std::FILE* stream, std::u16string_view text) {
        std::string bytes = plat::Utf16ToUtf8(text);
        std::fwrite(bytes.data(), 1, bytes.size(), stream);
    }
};

}  // namespace

int main(int argc, char** argv) {
    // With argc 0 the list is empty; otherwise the program name is left out.
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0));
    CStdConsole console;
    int code = QVTools::RunRegUtf8(args, console);
    std::fflush(stdout);
    return code;
}
