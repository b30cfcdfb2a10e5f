// Normalised cross-correlation through the FFT (see nccmatch.h).
//
// The window (less its mean) goes into the real plane and the template (less its mean) into the
// imaginary plane of one complex picture, so one forward transform gives both spectra; their
// cross spectrum is formed from each frequency and its mirror, and one inverse transform gives
// the correlation. Only the columns that hold data are transformed forward; backward only the
// half spectrum a real result needs, and only the rows of the result. The normalisation follows OpenCV's: window sums from integral pictures in
// double, a flat window place gives 0, a flat template 1 everywhere.
#include "imagepro/livestitch/nccmatch.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include <opencv2/imgproc.hpp>

namespace imagepro {

namespace {

int roundUpLanes(int value, int limit)
{
    return std::min(limit, (value + nccfft::kLanes - 1) / nccfft::kLanes * nccfft::kLanes);
}

}  // namespace

void NccMatcher::ensure(int n, int windowWidth, int windowHeight)
{
    if (plan.n != n) {
        nccfft::makePlan(plan, n);
        const std::size_t area = static_cast<std::size_t>(plan.pitch) * n;
        re.assign(area, 0.0f);
        im.assign(area, 0.0f);
        productRe.assign(area, 0.0f);
        productIm.assign(area, 0.0f);
        scratchMat = cv::Mat::zeros(1, 4 * n * nccfft::kLanes, CV_32F);
    }
    if (energyRow.cols < windowWidth)
        energyRow = cv::Mat::zeros(1, windowWidth, CV_32F);
    if (sums.rows != windowHeight + 1 || sums.cols != windowWidth + 1) {
        sums = cv::Mat::zeros(windowHeight + 1, windowWidth + 1, CV_64F);
        squares = cv::Mat::zeros(windowHeight + 1, windowWidth + 1, CV_64F);
    }
}

void NccMatcher::prepare(int windowWidth, int windowHeight)
{
    int n = nccfft::kLanes;
    while (n < std::max(windowWidth, windowHeight))
        n *= 2;
    ensure(n, windowWidth, windowHeight);
}

void NccMatcher::match(const cv::Mat& window, const cv::Mat& templ, cv::Mat& result)
{
    CV_Assert(window.type() == CV_32FC1 && templ.type() == CV_32FC1);
    CV_Assert(!templ.empty() && templ.rows <= window.rows && templ.cols <= window.cols);
    const int outRows = window.rows - templ.rows + 1;
    const int outCols = window.cols - templ.cols + 1;
    result.create(outRows, outCols, CV_32FC1);

    // Template mean and norm, as OpenCV takes them (a flat template matches everywhere).
    cv::Scalar templMean;
    cv::Scalar templDev;
    cv::meanStdDev(templ, templMean, templDev);
    const double area = static_cast<double>(templ.rows) * templ.cols;
    if (templDev[0] * templDev[0] < DBL_EPSILON) {
        result.setTo(1.0f);
        return;
    }
    const double templNorm = templDev[0] * std::sqrt(area);

    prepare(window.cols, window.rows);
    const int n = plan.n;
    const std::size_t pitch = static_cast<std::size_t>(plan.pitch);

    // Window less its mean in the real plane, template less its mean in the imaginary plane,
    // zero elsewhere.
    const int dataCols = roundUpLanes(window.cols, n);
    const float windowMean = static_cast<float>(cv::mean(window)[0]);
    const float tMean = static_cast<float>(templMean[0]);
    // One row of a plane: the picture's row less the mean, then zeros to the end of the row.
    const auto fillRow = [pitch](float* row, const cv::Mat& picture, int y, float mean) {
        int filled = 0;
        if (y < picture.rows) {
            const float* source = picture.ptr<float>(y);
            for (int x = 0; x < picture.cols; ++x)
                row[x] = source[x] - mean;
            filled = picture.cols;
        }
        std::fill(row + filled, row + pitch, 0.0f);
    };
    for (int y = 0; y < n; ++y) {
        fillRow(re.data() + y * pitch, window, y, windowMean);
        fillRow(im.data() + y * pitch, templ, y, tMean);
    }

    // Forward: the columns that hold data, then every row.
    const nccfft::Passes& pass = chosen ? *chosen : nccfft::passes();
    float* scratch = scratchMat.ptr<float>();
    pass.columns(plan, re.data(), im.data(), 0, dataCols, false, scratch);
    pass.rows(plan, re.data(), im.data(), 0, n, false, scratch);

    // Spectra of the two planes from Z(k) and conj Z(-k): W = (A + B) / 2, T = (A - B) / 2i with
    // A = Z(k), B = conj Z(-k); cross spectrum W conj(T) = i (A + B) conj(A - B) / 4. It is
    // Hermitian (the correlation is real), so only the columns up to n / 2 are formed.
    const int half = n / 2;
    const int halfCols = roundUpLanes(half + 1, n);
    pass.crossSpectrum(plan, re.data(), im.data(), productRe.data(), productIm.data(), halfCols);

    // Inverse: the columns up to n / 2; after them each row is Hermitian, G(-c) = conj G(c), so
    // the other half of the rows the result needs is mirrored; then those rows.
    const int resultRows = roundUpLanes(outRows, n);
    pass.columns(plan, productRe.data(), productIm.data(), 0, halfCols, true, scratch);
    for (int y = 0; y < resultRows; ++y) {
        float* pr = productRe.data() + y * pitch;
        float* pi = productIm.data() + y * pitch;
        for (int x = half + 1; x < n; ++x) {
            pr[x] = pr[n - x];
            pi[x] = -pi[n - x];
        }
    }
    pass.rows(plan, productRe.data(), productIm.data(), 0, resultRows, true, scratch);

    // Window sums over every template-sized place.
    cv::integral(window, sums, squares, CV_64F, CV_64F);
    const float scale = static_cast<float>(1.0 / (static_cast<double>(n) * n));
    const int th = templ.rows;
    const int tw = templ.cols;
    float* energy = energyRow.ptr<float>();
    for (int y = 0; y < outRows; ++y) {
        const double* s0 = sums.ptr<double>(y);
        const double* s1 = sums.ptr<double>(y + th);
        const double* q0 = squares.ptr<double>(y);
        const double* q1 = squares.ptr<double>(y + th);
        // The window's energy about its mean at each place, in double (a difference of large
        // sums); places too flat to tell from rounding count as 0.
        for (int x = 0; x < outCols; ++x) {
            const double sum = s1[x + tw] - s1[x] - s0[x + tw] + s0[x];
            const double sum2 = q1[x + tw] - q1[x] - q0[x + tw] + q0[x];
            const double diff2 = std::max(sum2 - sum * sum / area, 0.0);
            energy[x] = diff2 <= std::min(0.5, 10 * FLT_EPSILON * sum2) ? 0.0f : static_cast<float>(diff2);
        }
        pass.normaliseRow(productRe.data() + y * pitch, energy, static_cast<float>(templNorm), scale,
                          result.ptr<float>(y), outCols);
    }
}

}  // namespace imagepro
