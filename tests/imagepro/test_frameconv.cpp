// Frame buffers <-> matrices, and the red/blue swap of the camera controllers.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "imagepro/frameconv.h"

using namespace imagepro;

// Checks the conversions on buffers small enough to work out by hand: frameToMat turns a raw frame
// into a matrix and matToFrame turns it back. FrameRgb8 passes both ways without a copy, so the
// memory behind it must outlive the matrix, while the 16-bit and four-sample formats are
// converted. With the last argument true, 16-bit samples are divided by 257 going in and
// multiplied by 257 coming out, since 255 * 257 = 65535.
TEST(FrameConv, DefaultPitchPadsRowsToFourBytes)
{
    EXPECT_EQ(frameDefaultPitch(FrameRgb8, 5), 16u);
    EXPECT_EQ(frameDefaultPitch(FrameRgb8, 4), 12u);
    EXPECT_EQ(frameDefaultPitch(FrameRgb16, 5), 32u);  // 30 bytes of pixels
    EXPECT_EQ(frameDefaultPitch(FrameBgra8, 5), 20u);
    EXPECT_EQ(frameDefaultPitch(FrameRgba16, 3), 24u);
    EXPECT_EQ(frameDefaultPitch(77, 5), 16u);  // unknown codes are 24-bit
}

TEST(FrameConv, Rgb8WrapsTheCallersBufferWithThePaddedPitch)
{
    std::vector<uint8_t> buf(16 * 2);
    for (size_t i = 0; i < buf.size(); ++i)
        buf[i] = uint8_t(i);
    const cv::Mat m = frameToMat(FrameRgb8, buf.data(), 5, 2, 0, true);
    ASSERT_EQ(m.type(), CV_8UC3);
    EXPECT_EQ(m.step[0], 16u);
    EXPECT_EQ(m.data, buf.data());
    EXPECT_EQ(m.at<cv::Vec3b>(1, 0), cv::Vec3b(16, 17, 18));  // row 1 starts 16 bytes in
    buf[16] = 99;
    EXPECT_EQ(m.at<cv::Vec3b>(1, 0)[0], 99);  // shared, not copied
    // Unknown codes behave like FrameRgb8, and an explicit stride is honoured.
    const cv::Mat w = frameToMat(9, buf.data(), 2, 2, 10, true);
    EXPECT_EQ(w.data, buf.data());
    // Two pixels need 6 bytes, and 10 is not a multiple of 4: a given stride is used as it is, not
    // rounded.
    EXPECT_EQ(w.step[0], 10u);
}

TEST(FrameConv, Rgb16ScalesToEightBitsIntoNewMemory)
{
    // One row of 2 pixels (12 bytes) padded to 12: samples 65535, 128, 129, 257*7, 0, 1000.
    std::vector<uint16_t> buf = {65535, 128, 129, 257 * 7, 0, 1000};
    const std::vector<uint16_t> before = buf;
    const cv::Mat m = frameToMat(FrameRgb16, buf.data(), 2, 1, 0, true);
    ASSERT_EQ(m.type(), CV_8UC3);
    // Rounds to nearest: 65535 / 257 = 255, 128 / 257 = 0.498 gives 0 and 129 / 257 = 0.502 gives
    // 1.
    EXPECT_EQ(m.at<cv::Vec3b>(0, 0), cv::Vec3b(255, 0, 1));
    EXPECT_EQ(m.at<cv::Vec3b>(0, 1), cv::Vec3b(7, 0, 4));  // 1000 / 257 = 3.89 -> 4
    EXPECT_EQ(buf, before);

    // With false the samples become doubles and keep their 16-bit values, with no scaling.
    const cv::Mat d = frameToMat(FrameRgb16, buf.data(), 2, 1, 0, false);
    ASSERT_EQ(d.type(), CV_64FC3);
    EXPECT_DOUBLE_EQ(d.at<cv::Vec3d>(0, 1)[2], 1000.0);
    EXPECT_DOUBLE_EQ(d.at<cv::Vec3d>(0, 0)[0], 65535.0);
    EXPECT_EQ(buf, before);
}

TEST(FrameConv, FourSampleFormatsDropAndAddTheFourthSample)
{
    const uint8_t bgra[4] = {10, 20, 30, 40};
    const cv::Mat m = frameToMat(FrameBgra8, bgra, 1, 1, 0, true);
    ASSERT_EQ(m.type(), CV_8UC3);
    EXPECT_EQ(m.at<cv::Vec3b>(0, 0), cv::Vec3b(10, 20, 30));
    const cv::Mat back = matToFrame(FrameBgra8, m, true);
    ASSERT_EQ(back.type(), CV_8UC4);
    // The original fourth sample, 40, is not remembered; full 255 takes its place.
    EXPECT_EQ(back.at<cv::Vec4b>(0, 0), cv::Vec4b(10, 20, 30, 255));

    const uint16_t rgba[4] = {257, 514, 65535, 3};
    const cv::Mat w = frameToMat(FrameRgba16, rgba, 1, 1, 0, true);
    ASSERT_EQ(w.type(), CV_8UC3);
    EXPECT_EQ(w.at<cv::Vec3b>(0, 0), cv::Vec3b(1, 2, 255));
}

TEST(FrameConv, MatToFrameSixteenBitScalingAndAlpha)
{
    cv::Mat m(1, 2, CV_8UC3);
    m.at<cv::Vec3b>(0, 0) = cv::Vec3b(255, 1, 0);
    m.at<cv::Vec3b>(0, 1) = cv::Vec3b(128, 2, 3);
    const cv::Mat w = matToFrame(FrameRgb16, m, true);
    ASSERT_EQ(w.type(), CV_16UC3);
    EXPECT_TRUE(w.isContinuous());
    EXPECT_EQ(w.at<cv::Vec3w>(0, 0), cv::Vec3w(65535, 257, 0));
    EXPECT_EQ(w.at<cv::Vec3w>(0, 1), cv::Vec3w(128 * 257, 514, 771));

    const cv::Mat plain = matToFrame(FrameRgb16, m, false);
    // Without scaling the samples are only widened, so 255 stays 255.
    EXPECT_EQ(plain.at<cv::Vec3w>(0, 0), cv::Vec3w(255, 1, 0));

    const cv::Mat a = matToFrame(FrameRgba16, m, true);
    ASSERT_EQ(a.type(), CV_16UC4);
    // The added fourth sample is the 16-bit maximum, 65535, not 255.
    EXPECT_EQ(a.at<cv::Vec4w>(0, 0), cv::Vec4w(65535, 257, 0, 65535));
    EXPECT_EQ(a.at<cv::Vec4w>(0, 1)[3], 65535);
}

TEST(FrameConv, MatToFrameRgb8SharesTheMatrix)
{
    cv::Mat m(2, 2, CV_8UC3, cv::Scalar(1, 2, 3));
    cv::Mat f = matToFrame(FrameRgb8, m, true);
    EXPECT_EQ(f.data, m.data);
    // A write through the frame must show up in the matrix, so a caller that changes the frame
    // changes its source too.
    f.at<cv::Vec3b>(1, 1) = cv::Vec3b(9, 9, 9);
    EXPECT_EQ(m.at<cv::Vec3b>(1, 1), cv::Vec3b(9, 9, 9));
}

TEST(FrameConv, StrideBelowTheRowSizeIsRejected)
{
    std::vector<uint8_t> buf(64);
    // Five pixels take 15 bytes, so a stride of 8 would make the rows overlap. The 64-byte buffer
    // is large enough, which leaves the stride as the only reason to throw.
    EXPECT_THROW(frameToMat(FrameRgb8, buf.data(), 5, 2, 8, true), cv::Exception);
}

TEST(FrameConv, SwapRedBlueWalksThreeByteGroups)
{
    uint8_t seven[7] = {1, 2, 3, 4, 5, 6, 7};
    // Seven bytes make two whole groups; the seventh belongs to none and stays.
    swapRedBlue(seven, 7);
    const uint8_t want[7] = {3, 2, 1, 6, 5, 4, 7};
    EXPECT_EQ(std::memcmp(seven, want, 7), 0);

    uint8_t two[2] = {1, 2};
    swapRedBlue(two, 2);
    EXPECT_EQ(two[0], 1);
    EXPECT_EQ(two[1], 2);
    // A length of zero or less changes nothing.
    swapRedBlue(two, 0);
    swapRedBlue(two, -5);
    EXPECT_EQ(two[0], 1);

    // A whole 5-pixel frame row with its padding byte: the walk ignores rows, so the padding byte
    // of row 0 becomes part of the groups of row 1.
    uint8_t frame[32];
    for (int i = 0; i < 32; ++i)
        frame[i] = uint8_t(i);
    // 32 bytes hold ten groups, so bytes 30 and 31 are left as they were.
    swapRedBlue(frame, 32);
    EXPECT_EQ(frame[15], 17);  // group 5 is bytes 15..17
    EXPECT_EQ(frame[17], 15);
}
