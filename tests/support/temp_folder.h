// A folder of its own for one test, removed with everything in it at the end.
#ifndef TARQUEN_TESTS_SUPPORT_TEMP_FOLDER_H
#define TARQUEN_TESTS_SUPPORT_TEMP_FOLDER_H

#include <string>

class CTempFolder {
  public:
    // Makes a new folder under $TMPDIR (else /tmp), readable by its owner only.
    // Path() is empty when that failed.
    CTempFolder();
    ~CTempFolder();
    CTempFolder(const CTempFolder&) = delete;
    CTempFolder& operator=(const CTempFolder&) = delete;

    const std::string& Path() const { return m_path; }
    // The path of name inside the folder.
    std::string File(const std::string& name) const { return m_path + "/" + name; }

  private:
    std::string m_path;
};

// Writes bytes to the file at path, replacing it. False on failure.
bool WriteFile(const std::string& path, const std::string& bytes);

#endif
