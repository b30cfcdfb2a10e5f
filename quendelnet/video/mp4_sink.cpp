// MP4 files through FFmpeg: H.264 (libx264) when that encoder is there, MPEG-4 part 2
// otherwise, fragmented at key frames. Frames are converted from bottom-up BGR to YUV 4:2:0 by the scaler reading the
// rows upwards; an odd width or height drops the last column or row. A writer that waits for queue slots converts on
// the caller's thread, as the frame's copy into the queue: a slot holds the encoder's three planes, which the H.264
// encoder reads in place (it takes its own copy of each picture, as it does of any frame), so the caller's frame is
// read once, by the scaler. A writer that drops frames keeps the caller's part to a plain copy (a live stream's
// thread must not wait on the conversion) and converts on its own thread. Time stamps are the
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
#include <cstdint>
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
        // Plane rows on 64-byte boundaries, for the scaler's and the encoder's vector code.
        lumaStride_ = (w_ + 63) & ~63;
        chromaStride_ = (w_ / 2 + 63) & ~63;
        planesBytes_ = size_t(lumaStride_) * size_t(h_) + 2 * size_t(chromaStride_) * size_t(h_ / 2);
        convertOnStage_ = !p_.dropWhenFull;
        // Only the H.264 encoder is known to copy a picture before the call that takes it returns
        // (the MPEG-4 encoder may keep it as a reference): the other reads a copy of the slot.
        inPlace_ = convertOnStage_ && std::string(enc_->codec->name) == "libx264";
        if (!inPlace_) {
            frame_->format = AV_PIX_FMT_YUV420P;
            frame_->width = w_;
            frame_->height = h_;
            if ((r = av_frame_get_buffer(frame_, 0)) < 0)
                return fail(avError("frame buffer", r));
        }
        sws_ = sws_getContext(w_, h_, AV_PIX_FMT_BGR24, w_, h_, AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr,
                              nullptr);
        if (!sws_)
            return fail("mp4: no colour converter");
        frameMs_ = std::max(1, 1000 / p_.fps);
        return true;
    }

    bool createdFile() const { return created_; }
    const char* codecName() const { return enc_ ? enc_->codec->name : ""; }

    size_t slotBytes(size_t frameBytes) const override { return convertOnStage_ ? planesBytes_ + 63 : frameBytes; }

    // The conversion into the slot's planes (the slot then holds the frame as the encoder takes
    // it), or for a dropping writer a plain copy.
    void stage(uint8_t* slot, const uint8_t* frame, size_t bytes) const override
    {
        if (!convertOnStage_) {
            VideoSink::stage(slot, frame, bytes);
            return;
        }
        if (!sws_ || bytes < size_t(bgrStride(p_.width)) * size_t(p_.height))
            return;
        uint8_t* planes[4] = {};
        int linesizes[4] = {};
        slotPlanes(slot, planes, linesizes);
        convert(frame, planes, linesizes);
    }

    bool write(const uint8_t* slot, int64_t ms) override
    {
        if (!enc_ || finished_)
            return fail("mp4: file is closed");
        int r = 0;
        uint8_t* planes[4] = {};
        int linesizes[4] = {};
        if (convertOnStage_)
            slotPlanes(const_cast<uint8_t*>(slot), planes, linesizes);
        AVBufferRef* held = nullptr;  // the slot, lent to the encoder for the call
        if (inPlace_) {
            held = av_buffer_create(planes[0], int(planesBytes_), [](void*, uint8_t*) {}, nullptr, 0);
            if (!held || !(frame_->buf[0] = av_buffer_ref(held))) {
                av_buffer_unref(&held);
                return fail("mp4: out of memory");
            }
            frame_->format = AV_PIX_FMT_YUV420P;
            frame_->width = w_;
            frame_->height = h_;
            for (int i = 0; i < 3; ++i) {
                frame_->data[i] = planes[i];
                frame_->linesize[i] = linesizes[i];
            }
        } else {
            if ((r = av_frame_make_writable(frame_)) < 0)
                return fail(avError("frame buffer", r));
            if (convertOnStage_)
                av_image_copy(frame_->data, frame_->linesize, const_cast<const uint8_t**>(planes), linesizes,
                              AV_PIX_FMT_YUV420P, w_, h_);
            else
                convert(slot, frame_->data, frame_->linesize);
        }
        // The file's clock starts at its first frame, not at the stream's start: a recording
        // begun ten seconds into a stream must not open with ten seconds of nothing.
        if (firstMs_ == AV_NOPTS_VALUE)
            firstMs_ = ms;
        int64_t pts = ms - firstMs_;
        if (lastPts_ != AV_NOPTS_VALUE && pts <= lastPts_)
            pts = lastPts_ + 1;
        lastPts_ = pts;
        frame_->pts = pts;
        r = avcodec_send_frame(enc_, frame_);
        if (inPlace_) {
            av_frame_unref(frame_);
            // The queue reuses the slot once this returns: the encoder must have let it go.
            const bool kept = av_buffer_get_ref_count(held) > 1;
            av_buffer_unref(&held);
            if (kept)
                return fail("mp4: the encoder kept a frame it was lent");
        }
        if (r < 0)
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
    // Bottom-up BGR to the encoder's planes.
    void convert(const uint8_t* frame, uint8_t* const planes[], const int linesizes[]) const
    {
        const int stride = bgrStride(p_.width);
        // The top of the picture is the last row in memory: read upwards.
        const uint8_t* src[1] = {frame + size_t(stride) * size_t(p_.height - 1)};
        const int srcStride[1] = {-stride};
        sws_scale(sws_, src, srcStride, 0, h_, planes, linesizes);
    }

    // The three planes of a slot, from its first 64-byte boundary.
    void slotPlanes(uint8_t* slot, uint8_t* planes[4], int linesizes[4]) const
    {
        uint8_t* y = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(slot) + 63) & ~uintptr_t(63));
        planes[0] = y;
        planes[1] = y + size_t(lumaStride_) * size_t(h_);
        planes[2] = planes[1] + size_t(chromaStride_) * size_t(h_ / 2);
        linesizes[0] = lumaStride_;
        linesizes[1] = linesizes[2] = chromaStride_;
    }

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
        c->thread_count = 1;  // one encoding thread, the writer's own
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
    int lumaStride_ = 0, chromaStride_ = 0;
    size_t planesBytes_ = 0;
    bool convertOnStage_ = false;  // slots hold the converted planes (else the caller's frame)
    bool inPlace_ = false;  // the encoder reads the slot's planes (else a copy of them)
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
