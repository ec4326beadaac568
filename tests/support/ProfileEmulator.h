// An emulator of a test's own serving the duplex scanner's profile from a folder of its own, for
// the tests of the commands that reach a device by its address. Header only: its users link
// qv_emulator_profiles, which names the profiles' folder.
#pragma once

#include "tests/support/EmulatorProcess.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

namespace qvtest {

// The documents are copied into a new folder in the temporary folder ($TMPDIR), removed with the emulator. Thread-bound.
class ProfileEmulator {
public:
    ProfileEmulator() {
        std::string pattern = (std::filesystem::temp_directory_path() / "qvprofile-XXXXXX").string();
        if (::mkdtemp(pattern.data())) m_documents = pattern;
        for (const char* folder : {"common", "duplex"})
            std::filesystem::copy(std::filesystem::path(QV_EMULATOR_PROFILES) / folder, m_documents,
                                  std::filesystem::copy_options::recursive |
                                      std::filesystem::copy_options::overwrite_existing);
        m_emulator = std::make_unique<EmulatorProcess>(m_documents);
    }
    ~ProfileEmulator() {
        m_emulator.reset();
        std::error_code ec;
        std::filesystem::remove_all(m_documents, ec);
    }
    ProfileEmulator(const ProfileEmulator&) = delete;
    ProfileEmulator& operator=(const ProfileEmulator&) = delete;

    // Starts the emulator as a scanner with these settings and this script.
    bool Start(const std::string& settings, const std::string& script = "") {
        std::string error;
        m_emulator->SetScanner(settings);
        const bool started = m_emulator->Start(script, error);
        EXPECT_TRUE(started) << error;
        return started;
    }
    // Replaces, or reads, the document the emulator serves at `path`.
    void Document(const std::string& path, const std::string& text) {
        std::ofstream(m_documents + path, std::ios::binary | std::ios::trunc) << text;
    }
    std::string ReadDocument(const std::string& path) const {
        std::ifstream in(m_documents + path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    EmulatorProcess& Emulator() { return *m_emulator; }
    std::string Address() const { return m_emulator->Address(); }

private:
    std::string m_documents;
    std::unique_ptr<EmulatorProcess> m_emulator;
};

}  // namespace qvtest
