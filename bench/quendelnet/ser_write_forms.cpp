// The ways of writing a SER recording's frames (bottom-up rows to a top-down file) measured
// against the floor, in alternating rounds of one run: the numbers in RESULTS.md, section
// "Where SER's cost over the floor comes from". Not part of the build (x86-64 with AVX2):
//   g++ -O2 -march=x86-64-v3 -o /tmp/ser_write_forms bench/quendelnet/ser_write_forms.cpp
//   taskset -c 4 /tmp/ser_write_forms ROUNDS JUST_MADE FORM:BAND_BYTES:PREFETCH_ROWS:PREFETCH_LINES...
// e.g. `21 0 1:0:0:0 15:0:0:0 19:0:0:0`. Each round writes one recording of 300 frames (W x H
// from the environment, 640 x 480 by default; NF frames) by the floor (form 0, always there)
// and each form, the order reversed every other round; the figure is the process's processor
// time (JUST_MADE 0: frames taken in turn from thirty in memory) or, with JUST_MADE 1, the time
// in the frames' writes only, each frame copied into one buffer just before it. Files go to
// /tmp/serexp (the bench's disk). Forms (the number in the switch of writeFrame):
//   0 the floor: write() of the top-down frame; 1 the gathered pwritev of the rows, last first;
//   2 rows copied last first (prefetching PREFETCH_LINES lines of the row PREFETCH_ROWS ahead)
//     into a reused band of BAND_BYTES, one write() a band; 3 pwritev of bands of rows, the next
//     band's row heads prefetched; 4 the rows copied into a reused frame with prefetching, one
//     write(); 5 the same with a descending AVX2 copy; 6 descending copies through a band;
//   7 and 9 the frame loaded (descending, forward), then form 1; 8 the frame prefetched forward,
//     then form 1; 10 (loads), 11 and 13 (prefetch, byte loads) of the first lines of each row,
//     then form 1; 12 O_DIRECT (a descending copy into an aligned buffer, whole blocks written);
//   14 one byte a line loaded, then form 1; 15 every line prefetched from the frame's end
//     down, then form 1 (16: every second line); 17 every line prefetched in the kernel's
//     order; 18 form 15 in parts of BAND_BYTES; 19 the writer's choice between 1 and 15 by
//     timed pairs of frames. ONLY=k in the environment runs form k alone (for a profile).
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <immintrin.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>
#include <vector>

static int W = atoi(getenv("W") ? getenv("W") : "640"), H = atoi(getenv("H") ? getenv("H") : "480");
static int NF = atoi(getenv("NF") ? getenv("NF") : "300");
static size_t ROW = W * 3, FB = ROW * H;
static std::vector<std::vector<uint8_t>> in, up;
static uint8_t* band; // reused buffer
static uint8_t* made;

double tcpu()
{
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}
static int frameNo;
static size_t pairs;
static bool sweepPays;
static double pairFirst;
static double savings[32];
static double med(size_t n)
{
    double v[32];
    std::copy(savings, savings + n, v);
    std::sort(v, v + n);
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}
double cpu()
{
    rusage u {};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

bool wall(int fd, const uint8_t* p, size_t n, off_t at)
{
    while (n) {
        ssize_t k = pwrite(fd, p, n, at);
        if (k <= 0)
            return false;
        p += k;
        n -= k;
        at += k;
    }
    return true;
}

bool pwv(int fd, iovec* v, size_t left, off_t at)
{
    while (left) {
        ssize_t n = pwritev(fd, v, int(std::min<size_t>(left, IOV_MAX)), at);
        if (n <= 0)
            return false;
        at += n;
        for (size_t d = n; d;) {
            size_t t = std::min(d, v->iov_len);
            v->iov_base = (uint8_t*)v->iov_base + t;
            v->iov_len -= t;
            d -= t;
            if (!v->iov_len) {
                ++v;
                --left;
            }
        }
    }
    return true;
}

// variant: 0 floor, 1 pwritev reversed, 2 band copy+prefetch (arg band bytes, pf rows), 3 pwritev bands with prefetch
// of next band
int variant;
size_t bandBytes;
int pfRows;
int pfLines;
static iovec iov[16384];
static uint8_t* stage;
static size_t carry;
static off_t dAt;
static int dfd;
volatile int sink;

inline void copyRowPf(uint8_t* dst, const uint8_t* src, const uint8_t* pf)
{
    if (pf)
        for (int l = 0; l < pfLines; ++l)
            _mm_prefetch((const char*)pf + 64 * l, _MM_HINT_T0);
    std::memcpy(dst, src, ROW);
}

// file rows y0..y0+n-1 into dst, reading the source fully descending
inline void descCopy(uint8_t* dst, const uint8_t* f, int y0, int n)
{
    // file rows y0.. are source rows H-1-y0 down: going up the file rows, each row from its end
    for (int y = y0; y < y0 + n; ++y) {
        const uint8_t* s = f + ROW * (H - 1 - y);
        uint8_t* d = dst + ROW * (y - y0);
        for (int c = int(ROW) - 32; c >= 0; c -= 32)
            _mm256_storeu_si256((__m256i*)(d + c), _mm256_loadu_si256((const __m256i*)(s + c)));
    }
}
bool writeFrame(int fd, const uint8_t* f, off_t at)
{
    switch (variant) {
    case 0:
        return wall(fd, f, FB, at);
    case 1:
        for (int y = 0; y < H; ++y)
            iov[y] = iovec { (void*)(f + ROW * (H - 1 - y)), ROW };
        return pwv(fd, iov, H, at);
    case 2: { // band copy
        const int rowsPer = std::max<int>(1, bandBytes / ROW);
        for (int y0 = 0; y0 < H; y0 += rowsPer) {
            int n = std::min(rowsPer, H - y0);
            for (int k = 0; k < n; ++k) {
                int y = y0 + k;
                int py = y + pfRows;
                const uint8_t* pf = py < H ? f + ROW * (H - 1 - py) : nullptr;
                copyRowPf(band + ROW * k, f + ROW * (H - 1 - y), pf);
            }
            if (!wall(fd, band, ROW * n, at))
                return false;
            at += ROW * n;
        }
        return true;
    }
    case 3: { // pwritev in bands, prefetching the next band's rows first lines
        const int rowsPer = std::max<int>(1, bandBytes / ROW);
        for (int y0 = 0; y0 < H; y0 += rowsPer) {
            int n = std::min(rowsPer, H - y0);
            for (int k = 0; k < n; ++k) {
                int y = y0 + k;
                iov[k] = iovec { (void*)(f + ROW * (H - 1 - y)), ROW };
                int py = y + rowsPer;
                if (py < H)
                    for (int l = 0; l < pfLines; ++l)
                        _mm_prefetch((const char*)f + ROW * (H - 1 - py) + 64 * l, _MM_HINT_T0);
            }
            if (!pwv(fd, iov, n, at))
                return false;
            at += ROW * n;
        }
        return true;
    }
    case 5: { // whole frame: fully descending AVX2 copy into the reused frame, then one write
        descCopy(band, f, 0, H);
        return wall(fd, band, FB, at);
    }
    case 6: { // bands, descending copy, write per band
        const int rowsPer = std::max<int>(1, bandBytes / ROW);
        for (int y0 = 0; y0 < H; y0 += rowsPer) {
            int n = std::min(rowsPer, H - y0);
            descCopy(band, f, y0, n);
            if (!wall(fd, band, ROW * n, at))
                return false;
            at += ROW * n;
        }
        return true;
    }
    case 7:
    case 8:
    case 9: {
        if (variant == 7) {
            __m256i acc = _mm256_setzero_si256();
            for (long o = long(FB) - 64; o >= 0; o -= 64)
                acc = _mm256_or_si256(acc, _mm256_load_si256((const __m256i*)(f + o)));
            sink = _mm256_extract_epi32(acc, 0);
        } else if (variant == 8) {
            for (size_t o = 0; o < FB; o += 64)
                _mm_prefetch((const char*)f + o, _MM_HINT_T0);
        } else {
            __m256i acc = _mm256_setzero_si256();
            for (size_t o = 0; o < FB; o += 64)
                acc = _mm256_or_si256(acc, _mm256_load_si256((const __m256i*)(f + o)));
            sink = _mm256_extract_epi32(acc, 0);
        }
        for (int y = 0; y < H; ++y)
            iov[y] = iovec { (void*)(f + ROW * (H - 1 - y)), ROW };
        return pwv(fd, iov, H, at);
    }
    case 10: { // loads of the first pfLines lines of each row, last row first, then the pwritev
        __m256i acc = _mm256_setzero_si256();
        for (int y = 0; y < H; ++y) {
            const uint8_t* p = f + ROW * (H - 1 - y);
            for (int l = 0; l < pfLines; ++l)
                acc = _mm256_or_si256(acc, _mm256_loadu_si256((const __m256i*)(p + 64 * l)));
        }
        sink = _mm256_extract_epi32(acc, 0);
        for (int y = 0; y < H; ++y)
            iov[y] = iovec { (void*)(f + ROW * (H - 1 - y)), ROW };
        return pwv(fd, iov, H, at);
    }
    case 11: { // prefetcht0 of first pfLines lines of each row while building the iovec
        for (int y = 0; y < H; ++y) {
            const uint8_t* p = f + ROW * (H - 1 - y);
            for (int l = 0; l < pfLines; ++l)
                _mm_prefetch((const char*)p + 64 * l, _MM_HINT_T0);
            iov[y] = iovec { (void*)p, ROW };
        }
        return pwv(fd, iov, H, at);
    }
    case 12: { // O_DIRECT: reversal copy into an aligned staging buffer after the carried tail, whole blocks written
               // directly
        descCopy(stage + carry, f, 0, H);
        size_t all = carry + FB;
        size_t whole = all & ~size_t(4095);
        if (!wall(dfd, stage, whole, dAt))
            return false;
        dAt += whole;
        carry = all - whole;
        std::memcpy(stage, stage + whole, carry);
        return true;
    }
    case 13: { // byte loads of the first pfLines lines of each row while building the iovec
        unsigned acc = 0;
        for (int y = 0; y < H; ++y) {
            const uint8_t* p = f + ROW * (H - 1 - y);
            for (int l = 0; l < pfLines; ++l)
                acc += p[64 * l];
            iov[y] = iovec { (void*)p, ROW };
        }
        sink = acc;
        return pwv(fd, iov, H, at);
    }
    case 14: { // one byte a cache line over the whole frame, forward, then the pwritev
        unsigned acc = 0;
        for (size_t o = 0; o < FB; o += 64)
            acc += f[o];
        sink = acc;
        for (int y = 0; y < H; ++y)
            iov[y] = iovec { (void*)(f + ROW * (H - 1 - y)), ROW };
        return pwv(fd, iov, H, at);
    }
    case 15:
    case 16: { // prefetcht0 of every line (15, descending) or every second line (16, forward), then the pwritev
        if (variant == 15) {
            for (long o = long(FB) - 64; o >= 0; o -= 64)
                _mm_prefetch((const char*)f + o, _MM_HINT_T0);
        } else {
            for (size_t o = 0; o < FB; o += 128)
                _mm_prefetch((const char*)f + o, _MM_HINT_T0);
        }
        for (int y = 0; y < H; ++y)
            iov[y] = iovec { (void*)(f + ROW * (H - 1 - y)), ROW };
        return pwv(fd, iov, H, at);
    }
    case 17: { // prefetch rows in the kernel's order (top row first, each row ascending), then the pwritev
        for (int y = 0; y < H; ++y) {
            const char* p = (const char*)f + ROW * (H - 1 - y);
            for (size_t o = 0; o < ROW; o += 64)
                _mm_prefetch(p + o, _MM_HINT_T0);
            iov[y] = iovec { (void*)p, ROW };
        }
        return pwv(fd, iov, H, at);
    }
    case 18: { // chunks of about bandBytes: prefetch descending, pwritev the chunk's rows
        const int rowsPer = std::max<int>(1, bandBytes / ROW);
        for (int y0 = 0; y0 < H; y0 += rowsPer) {
            int n = std::min(rowsPer, H - y0);
            const uint8_t *lo = f + ROW * (H - y0 - n), *hi = f + ROW * (H - y0);
            for (const uint8_t* p = hi - 64; p >= lo; p -= 64)
                _mm_prefetch((const char*)p, _MM_HINT_T0);
            for (int k = 0; k < n; ++k)
                iov[k] = iovec { (void*)(f + ROW * (H - 1 - y0 - k)), ROW };
            if (!pwv(fd, iov, n, at))
                return false;
            at += ROW * n;
        }
        return true;
    }
    case 19: { // adaptive, as the sink
        size_t trial = frameNo % 64;
        bool timed = trial < 8 || frameNo < 16;
        bool sweep = timed ? (trial % 2 == 0) == (pairs % 2 == 0) : sweepPays;
        double a = timed ? tcpu() : 0;
        if (sweep)
            for (long o = long(FB) - 64; o >= 0; o -= 64)
                _mm_prefetch((const char*)f + o, _MM_HINT_T0);
        for (int y = 0; y < H; ++y)
            iov[y] = iovec { (void*)(f + ROW * (H - 1 - y)), ROW };
        bool ok = pwv(fd, iov, H, at);
        if (timed) {
            double sp = tcpu() - a;
            if (trial % 2 == 0)
                pairFirst = sp;
            else {
                savings[pairs % 32] = sweep ? (pairFirst - sp) / pairFirst : (sp - pairFirst) / sp;
                ++pairs;
                if (pairs >= 8)
                    sweepPays = med(std::min<size_t>(pairs, 32)) > 0.03;
            }
        }
        return ok;
    }
    case 4: { // whole-frame reversed copy with prefetch, then one write
        for (int y = 0; y < H; ++y) {
            int py = y + pfRows;
            copyRowPf(band + ROW * y, f + ROW * (H - 1 - y), py < H ? f + ROW * (H - 1 - py) : nullptr);
        }
        return wall(fd, band, FB, at);
    }
    }
    return false;
}

double run(int v, const char* path, bool justMade)
{
    unlink(path);
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    uint8_t hdr[178] = {};
    std::vector<uint8_t> tr(NF * 8, 1);
    int save = variant;
    variant = v;
    if (v == 12) {
        dfd = open(path, O_WRONLY | O_DIRECT);
        carry = 178;
        dAt = 0;
        std::memcpy(stage, hdr, 178);
    }
    double spentW = 0;
    pairs = 0;
    sweepPays = true;
    double t0 = cpu();
    bool ok = v == 12 || wall(fd, hdr, 178, 0);
    for (int i = 0; i < NF; ++i) {
        const auto& f = (v == 0 ? up : in)[i % 30];
        const uint8_t* d = f.data();
        if (justMade) {
            std::memcpy(made, d, FB);
            d = made;
        }
        double a = tcpu();
        frameNo = i;
        ok = writeFrame(fd, d, 178 + off_t(FB) * i) && ok;
        spentW += tcpu() - a;
    }
    if (v == 12) {
        ok = wall(fd, stage, carry, dAt) && ok;
        close(dfd);
    }
    ok = wall(fd, tr.data(), tr.size(), 178 + off_t(FB) * NF) && ok;
    ok = wall(fd, hdr, 178, 0) && ok;
    close(fd);
    double t = cpu() - t0;
    variant = save;
    if (justMade)
        t = spentW;
    if (!ok) {
        fprintf(stderr, "fail\n");
        exit(1);
    }
    return t;
}

int main(int argc, char** argv)
{
    // args: rounds, then list of configs "v:band:pf:lines"
    int rounds = atoi(argv[1]);
    bool jm = atoi(argv[2]);
    in.assign(30, std::vector<uint8_t>(FB));
    up.assign(30, std::vector<uint8_t>(FB));
    srand(1);
    for (auto& f : in)
        for (auto& b : f)
            b = rand();
    for (int i = 0; i < 30; ++i)
        for (int y = 0; y < H; ++y)
            memcpy(&up[i][ROW * y], &in[i][ROW * (H - 1 - y)], ROW);
    band = (uint8_t*)aligned_alloc(4096, FB + 4096);
    memset(band, 0, FB);
    stage = (uint8_t*)aligned_alloc(4096, FB + 8192);
    memset(stage, 0, FB + 8192);
    made = (uint8_t*)aligned_alloc(4096, FB + 4096);
    memset(made, 0, FB);
    struct C {
        int v;
        size_t b;
        int pr, pl;
    };
    std::vector<C> cs;
    cs.push_back({ 0, 0, 0, 0 });
    for (int a = 3; a < argc; ++a) {
        C c {};
        sscanf(argv[a], "%d:%zu:%d:%d", &c.v, &c.b, &c.pr, &c.pl);
        cs.push_back(c);
    }
    std::vector<std::vector<double>> ratio(cs.size()), abs(cs.size());
    mkdir("/tmp/serexp", 0755);
    std::string base = "/tmp/serexp/f" + std::to_string(getpid());
    for (int r = 0; r < rounds; ++r) {
        std::vector<double> t(cs.size());
        for (size_t k = 0; k < cs.size(); ++k) {
            size_t j = (r % 2) ? cs.size() - 1 - k : k;
            if (getenv("ONLY") && j != (size_t)atoi(getenv("ONLY"))) {
                t[j] = 1;
                continue;
            }
            bandBytes = cs[j].b;
            pfRows = cs[j].pr;
            pfLines = cs[j].pl;
            t[j] = run(cs[j].v, (base + std::to_string(j)).c_str(), jm);
        }
        for (size_t k = 0; k < cs.size(); ++k) {
            ratio[k].push_back(t[k] / t[0]);
            abs[k].push_back(t[k]);
        }
    }
    for (size_t k = 0; k < cs.size(); ++k) {
        auto q = ratio[k];
        std::sort(q.begin(), q.end());
        auto a = abs[k];
        std::sort(a.begin(), a.end());
        printf("v%d band=%zu pfrows=%d pflines=%d  %.1f ms  ratio %.3f (%.3f..%.3f)\n", cs[k].v, cs[k].b, cs[k].pr,
            cs[k].pl, a[a.size() / 2] * 1e3, q[q.size() / 2], q[(q.size() - 1) / 4], q[(q.size() - 1) * 3 / 4]);
    }
    for (size_t j = 0; j < cs.size(); ++j)
        unlink((base + std::to_string(j)).c_str());
}
