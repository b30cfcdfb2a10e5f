// Picture files of the tools that read and write them with OpenCV's codecs: OpenCV kept quiet
// (its own warning lines never reach the user), inputs and outputs checked before any work
// starts, and failures given with the system's reason.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/core/utils/logger.hpp>
#include <opencv2/imgcodecs.hpp>

#include "tools/common/cli.h"

namespace qvtool {

// No log lines and no error dumps from OpenCV: the tool reports failures itself.
inline void QuietOpenCv()
{
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
    cv::redirectError([](int, const char*, const char*, const char*, int, void*) { return 0; });
}

// The extension of a file name with its dot (".png"), empty when it has none.
inline std::string Extension(const std::string& path)
{
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot + 1 == path.size())
        return {};
    return path.substr(dot);
}

// An input picture: a readable file in a format OpenCV can read. Empty when it is, else why not.
inline std::string CheckInputPicture(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return ErrorText(errno);
    struct stat st {};
    const bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    const bool isDir = S_ISDIR(st.st_mode);
    ::close(fd);
    if (isDir)
        return ErrorText(EISDIR);
    if (!regular)
        return "not a regular file";
    bool known = false;
    try {
        known = cv::haveImageReader(path);
    } catch (const cv::Exception&) {
        known = false;
    }
    if (!known)
        return "not a picture in a format this tool reads (png, jpg, tif, bmp, ppm, ...)";
    return {};
}

// Reads a picture with OpenCV's codecs (empty when it cannot be decoded). The codec libraries'
// own lines on standard error ("libpng error: ...") are held back: the tool says what failed.
inline cv::Mat ReadPicture(const std::string& path, int flags)
{
    std::fflush(stderr);
    const int saved = ::dup(STDERR_FILENO);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (saved >= 0 && null >= 0)
        ::dup2(null, STDERR_FILENO);
    cv::Mat picture;
    try {
        picture = cv::imread(path, flags);
    } catch (const cv::Exception&) {
        picture.release();
    }
    std::fflush(stderr);
    if (saved >= 0) {
        ::dup2(saved, STDERR_FILENO);
        ::close(saved);
    }
    if (null >= 0)
        ::close(null);
    return picture;
}

// Whether OpenCV writes the format the file name's extension names.
inline bool KnownOutputFormat(const std::string& path)
{
    if (Extension(path).empty())
        return false;
    try {
        return cv::haveImageWriter(path);
    } catch (const cv::Exception&) {
        return false;
    }
}

// Checks an output picture's name before the work: a usage error for a format OpenCV does not
// write, a failure when the file cannot be made.
inline void CheckOutputPicture(const Cli& cli, const std::string& path)
{
    if (!KnownOutputFormat(path))
        cli.usageError("'%s': the extension names no picture format this tool writes (png, jpg, tif, bmp, ppm, ...)",
                       path.c_str());
    const std::string why = CheckOutputPath(path);
    if (!why.empty())
        cli.fail("cannot write '%s': %s", path.c_str(), why.c_str());
}

// Encodes the picture in the format of the file name's extension and writes it. Empty on
// success, else why not; a file that could not be written whole is removed.
inline std::string WritePicture(const std::string& path, const cv::Mat& picture)
{
    std::vector<uchar> bytes;
    try {
        if (!cv::imencode(Extension(path), picture, bytes))
            return "the picture could not be encoded as " + Extension(path);
    } catch (const cv::Exception& e) {
        return "the picture could not be encoded as " + Extension(path) + ": " + e.err;
    }
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        return ErrorText(errno);
    size_t done = 0;
    int error = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            error = n < 0 ? errno : EIO;
            break;
        }
        done += static_cast<size_t>(n);
    }
    if (::close(fd) != 0 && !error)
        error = errno;
    if (error) {
        ::unlink(path.c_str());
        return ErrorText(error);
    }
    return {};
}

}  // namespace qvtool
