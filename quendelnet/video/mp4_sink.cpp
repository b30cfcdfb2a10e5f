// MP4 files through FFmpeg: H.264 (libx264) when that encoder is there, MPEG-4 part 2
// otherwise, fragmented at key frames. Frames are converted from bottom-up BGR to YUV 4:2:0 by the scaler reading the
// rows upwards; an odd width or height drops the last column or row. Time stamps are the
// caller's milliseconds (time base 1/1000) counted from the first frame, kept strictly
// increasing.
#include "quendelnet/video/video_writer.h"

#include "quendelnet/frame_layout.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstdio>

namespace qn {

namespace {

std::string avError(const char* what, int code)
{
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, buf, sizeof buf);
    return std::string("mp4: ") + what + ": " + buf;
}

class Mp4Sink final : public VideoSink {
public:
    explicit Mp4Sink(const VideoParams& p) : p_(p) {}

    ~Mp4Sink() override { release(); }

    bool open(const std::string& path)
    {
        av_log_set_level(AV_LOG_ERROR);  // the encoders' chatter is not ours to print
        w_ = p_.width & ~1;
        h_ = p_.height & ~1;
        if (w_ < 2 || h_ < 2)
            return fail("mp4: frame too small");
        int r = avformat_alloc_output_context2(&fmt_, nullptr, "mp4", path.c_str());
        if (r < 0 || !fmt_)
            return fail(avError("no mp4 muxer", r));
        // Prefer the software H.264 encoder; fall back to MPEG-4 when it is absent or refuses.
        if (!openEncoder("libx264") && !openEncoder("mpeg4"))
            return false;
        err_.clear();
        stream_ = avformat_new_stream(fmt_, nullptr);
        if (!stream_)
            return fail("mp4: cannot add a stream");
        stream_->time_base = enc_->time_base;
        stream_->avg_frame_rate = AVRational {p_.fps, 1};
        if ((r = avcodec_parameters_from_context(stream_->codecpar, enc_)) < 0)
            return fail(avError("codec parameters", r));
        // FFmpeg reads "name:rest" as a protocol; a file name may well hold a colon.
        const std::string url = "file:" + path;
        if ((r = avio_open(&fmt_->pb, url.c_str(), AVIO_FLAG_WRITE)) < 0)
            return fail(avError("cannot create the file", r));
        created_ = true;
        // Fragmented: the index goes out with each fragment (one per key frame) rather than at
        // the end, so a recording cut off by a crash or a power loss plays up to its last
        // fragment; each packet reaches the file as it is muxed.
        AVDictionary* options = nullptr;
        av_dict_set(&options, "movflags", "frag_keyframe+empty_moov+default_base_moof", 0);
        fmt_->flags |= AVFMT_FLAG_FLUSH_PACKETS;
        r = avformat_write_header(fmt_, &options);
        av_dict_free(&options);
        if (r < 0)
            return fail(avError("cannot write the header", r));
        headerWritten_ = true;
        frame_ = av_frame_alloc();
        pkt_ = av_packet_alloc();
        if (!frame_ || !pkt_)
            return fail("mp4: out of memory");
        frame_->format = AV_PIX_FMT_YUV420P;
        frame_->width = w_;
        frame_->height = h_;
        if ((r = av_frame_get_buffer(frame_, 0)) < 0)
            return fail(avError("frame buffer", r));
        sws_ = sws_getContext(w_, h_, AV_PIX_FMT_BGR24, w_, h_, AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr,
                              nullptr);
        if (!sws_)
            return fail("mp4: no colour converter");
        frameMs_ = std::max(1, 1000 / p_.fps);
        return true;
    }

    bool createdFile() const { return created_; }
    const char* codecName() const { return enc_ ? enc_->codec->name : ""; }

    bool write(const uint8_t* frame, int64_t ms) override
    {
        if (!enc_ || finished_)
            return fail("mp4: file is closed");
        int r = av_frame_make_writable(frame_);
        if (r < 0)
            return fail(avError("frame buffer", r));
        const int stride = bgrStride(p_.width);
        // The top of the picture is the last row in memory: read upwards.
        const uint8_t* src[1] = {frame + size_t(stride) * size_t(p_.height - 1)};
        const int srcStride[1] = {-stride};
        sws_scale(sws_, src, srcStride, 0, h_, frame_->data, frame_->linesize);
        // The file's clock starts at its first frame, not at the stream's start: a recording
        // begun ten seconds into a stream must not open with ten seconds of nothing.
        if (firstMs_ == AV_NOPTS_VALUE)
            firstMs_ = ms;
        int64_t pts = ms - firstMs_;
        if (lastPts_ != AV_NOPTS_VALUE && pts <= lastPts_)
            pts = lastPts_ + 1;
        lastPts_ = pts;
        frame_->pts = pts;
        if ((r = avcodec_send_frame(enc_, frame_)) < 0)
            return fail(avError("encode", r));
        return drain();
    }

    bool finish() override
    {
        if (finished_)
            return err_.empty();
        finished_ = true;
        bool ok = err_.empty();
        if (enc_ && headerWritten_) {
            int r = avcodec_send_frame(enc_, nullptr);
            ok = (r >= 0 || r == AVERROR_EOF) && drain() && ok;
            if ((r = av_write_trailer(fmt_)) < 0)
                ok = fail(avError("cannot finish the file", r));
        }
        if (fmt_ && fmt_->pb && avio_closep(&fmt_->pb) < 0)
            ok = fail("mp4: cannot close the file");
        release();
        return ok && err_.empty();
    }

    const std::string& error() const override { return err_; }

private:
    bool openEncoder(const char* name)
    {
        const AVCodec* codec = avcodec_find_encoder_by_name(name);
        if (!codec)
            return fail(std::string("mp4: no encoder ") + name);
        AVCodecContext* c = avcodec_alloc_context3(codec);
        if (!c)
            return fail("mp4: out of memory");
        c->width = w_;
        c->height = h_;
        c->pix_fmt = AV_PIX_FMT_YUV420P;
        c->time_base = AVRational {1, 1000};
        c->framerate = AVRational {p_.fps, 1};
        c->bit_rate = p_.bitRate;
        c->gop_size = p_.keyInterval;
        c->max_b_frames = 0;  // packets in display order: each one's duration is known
        if (fmt_->oformat->flags & AVFMT_GLOBALHEADER)
            c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        if (codec->id == AV_CODEC_ID_H264)
            av_opt_set(c->priv_data, "preset", "veryfast", 0);
        int r = avcodec_open2(c, codec, nullptr);
        if (r < 0) {
            avcodec_free_context(&c);
            return fail(avError(name, r));
        }
        enc_ = c;
        return true;
    }

    bool drain()
    {
        for (;;) {
            int r = avcodec_receive_packet(enc_, pkt_);
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF)
                return true;
            if (r < 0)
                return fail(avError("encode", r));
            // The muxer needs each packet's duration, in the encoder's time base, before the
            // time stamps are rescaled: without it the last frame has no length and is lost.
            if (pkt_->duration <= 0)
                pkt_->duration = frameMs_;
            pkt_->stream_index = stream_->index;
            av_packet_rescale_ts(pkt_, enc_->time_base, stream_->time_base);
            r = av_interleaved_write_frame(fmt_, pkt_);
            av_packet_unref(pkt_);
            if (r < 0)
                return fail(avError("cannot write a frame", r));
        }
    }

    void release()
    {
        sws_freeContext(sws_);
        sws_ = nullptr;
        av_frame_free(&frame_);
        av_packet_free(&pkt_);
        avcodec_free_context(&enc_);
        if (fmt_) {
            if (fmt_->pb)
                avio_closep(&fmt_->pb);
            avformat_free_context(fmt_);
            fmt_ = nullptr;
        }
    }

    bool fail(const std::string& text)
    {
        if (err_.empty())
            err_ = text;
        return false;
    }

    VideoParams p_;
    int w_ = 0, h_ = 0;
    int frameMs_ = 40;
    AVFormatContext* fmt_ = nullptr;
    AVCodecContext* enc_ = nullptr;
    AVStream* stream_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVPacket* pkt_ = nullptr;
    SwsContext* sws_ = nullptr;
    int64_t firstMs_ = AV_NOPTS_VALUE;
    int64_t lastPts_ = AV_NOPTS_VALUE;
    bool headerWritten_ = false;
    bool created_ = false;
    bool finished_ = false;
    std::string err_;
};

}  // namespace

std::unique_ptr<VideoSink> openMp4Sink(const VideoParams& p, const std::string& path, std::string* error)
{
    const bool taken = videoPathTaken(path);
    auto sink = std::make_unique<Mp4Sink>(p);
    if (!sink->open(path)) {
        *error = sink->error();
        const bool created = sink->createdFile() && !taken;
        sink.reset();
        if (created)
            std::remove(path.c_str());  // no half-made file is left behind
        return nullptr;
    }
    return sink;
}

}  // namespace qn
