// The emulated USB cameras' own model rows against what the camera library reports through its
// exported interface: the model record of every product id (identity, flags, speeds,
// resolutions with frame rates and ratios, pixel size, defaults), and, with one emulated camera
// of each model open, the resolutions, bit depth, pixel size, speed and exposure range its handle
// gives. The two sides are written apart, so a wrong row on either side fails here.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tests/exports/library.h"
#include "virtual/models/virtual_models.h"

using qv::virt::EmulatedModel;

namespace {

std::vector<const EmulatedModel*> Rows()
{
    size_t n = 0;
    const EmulatedModel* rows = qv::virt::EmulatedModels(&n);
    std::vector<const EmulatedModel*> out;
    for (size_t i = 0; i < n; ++i)
        out.push_back(&rows[i]);
    return out;
}

std::string Narrow(const char16_t* s)
{
    std::string out;
    for (; s && *s; ++s)
        out.push_back(static_cast<char>(*s));
    return out;
}

// The bit depth a model's flags give: the first of 10 (RAW10), 12 (RAW12 or FMT10), 14, 16; else 8.
int BitDepthOf(uint64_t flag)
{
    if (flag & FLAG_RAW10)
        return 10;
    if (flag & (FLAG_RAW12 | FLAG_FMT10))
        return 12;
    if (flag & FLAG_RAW14)
        return 14;
    if (flag & FLAG_RAW16)
        return 16;
    return 8;
}

}  // namespace

TEST(VirtualModels, EveryRowMatchesTheLibrarysModelRecord)
{
    const auto getModel = QV_FN(Quendelvis_get_Model);
    const std::vector<const EmulatedModel*> rows = Rows();
    ASSERT_EQ(rows.size(), 40u);
    for (const EmulatedModel* m : rows) {
        for (uint16_t pid : m->pid) {
            if (!pid)
                continue;
            SCOPED_TRACE(std::string(m->code) + " pid " + std::to_string(pid));
            // A product id listed twice belongs to its first row on both sides.
            ASSERT_EQ(qv::virt::EmulatedModelByPid(pid), m);
            const ModelRecord* r = getModel(qv::virt::kUsbVendor, pid);
            ASSERT_NE(r, nullptr);
            EXPECT_EQ(Narrow(r->name), Narrow(m->name));
            EXPECT_STREQ(r->code, m->code);
            for (int i = 0; i < 3; ++i)
                EXPECT_EQ(r->pid[i], m->pid[i]) << "product id " << i;
            EXPECT_EQ(r->flag, m->flag);
            EXPECT_EQ(r->maxspeed, m->maxspeed);
            EXPECT_EQ(r->speed, m->speed);
            EXPECT_EQ(r->preview, m->preview);
            EXPECT_EQ(r->still, m->still);
            EXPECT_EQ(r->xpixsz, m->pixelSize);
            EXPECT_EQ(r->ypixsz, m->pixelSize);
            EXPECT_EQ(r->defres, m->defres);
            EXPECT_EQ(r->ioctrol, m->ioctrol);
            EXPECT_EQ(r->curve, m->curve);
            EXPECT_EQ(r->cg, m->cg);
            EXPECT_EQ(r->gainmax, m->gainmax);
            // The values every row shares.
            EXPECT_EQ(r->gainmin, 100);
            EXPECT_EQ(r->gaindef, 100);
            EXPECT_EQ(r->maxfanspeed, 0u);
            EXPECT_EQ(r->spareA, 3u);
            EXPECT_EQ(r->spareB, 0u);
            EXPECT_EQ(r->extra, nullptr);
            EXPECT_EQ(r->fmtsel, 0);
            EXPECT_EQ(r->lownoise, 0);
            EXPECT_EQ(r->highfullwell, 0);
            EXPECT_EQ(r->denoise, 0);
            EXPECT_EQ(r->sharpening, 0);
            EXPECT_EQ(r->fanspeed, 0);
            EXPECT_EQ(r->hdrk, 1);
            EXPECT_EQ(r->hdrb, 0);
            EXPECT_EQ(r->hdrthreshold, 0);
            EXPECT_EQ(r->tectarget, 0);
            EXPECT_EQ(r->heatmax, 0u);
            EXPECT_EQ(r->lightsourcemax, 0);
            for (int c = 0; c < 3; ++c)
                EXPECT_EQ(r->wbgain[c], m->wbgain[c]) << "white-balance gain " << c;
            for (int k = 0; k < 9; ++k)
                EXPECT_DOUBLE_EQ(r->matrix[k], m->matrix[k]) << "matrix " << k;
            ASSERT_EQ(m->resolutionCount, m->preview);
            for (uint32_t k = 0; k < MODEL_MAX_RESOLUTIONS; ++k) {
                SCOPED_TRACE("resolution " + std::to_string(k));
                if (k >= m->resolutionCount) {
                    EXPECT_EQ(r->res[k].width, 0u);
                    EXPECT_EQ(r->res[k].height, 0u);
                    continue;
                }
                const auto& e = m->res[k];
                EXPECT_EQ(r->res[k].width, e.width);
                EXPECT_EQ(r->res[k].height, e.height);
                ASSERT_NE(r->restable, nullptr);
                EXPECT_EQ(r->restable[k].framerate, e.framerate);
                EXPECT_EQ(r->restable[k].numerator, e.numerator);
                EXPECT_EQ(r->restable[k].denominator, e.denominator);
            }
            if (m->resolutionCount) {
                EXPECT_EQ(r->maxwidth, m->res[0].width);
                EXPECT_EQ(r->maxheight, m->res[0].height);
            }
        }
    }
}

// The library lists exactly these rows, in this order.
TEST(VirtualModels, TheLibraryListsTheSameRowsInOrder)
{
    const ModelRecord* const* list = QV_FN(Quendelvis_all_Model)();
    ASSERT_NE(list, nullptr);
    const std::vector<const EmulatedModel*> rows = Rows();
    size_t n = 0;
    while (list[n])
        ++n;
    ASSERT_EQ(n, rows.size());
    for (size_t i = 0; i < n; ++i) {
        EXPECT_STREQ(list[i]->code, rows[i]->code) << "row " << i;
        EXPECT_EQ(list[i]->pid[0], rows[i]->pid[0]) << "row " << i;
    }
    // Nothing outside the rows, and nothing of another vendor.
    EXPECT_EQ(QV_FN(Quendelvis_get_Model)(qv::virt::kUsbVendor, 0x1172), nullptr);
    EXPECT_EQ(QV_FN(Quendelvis_get_Model)(qv::virt::kUsbVendor + 1, rows[0]->pid[0]), nullptr);
}

// Every model code's first camera, opened through the library: what its handle answers.
TEST(VirtualModels, EachModelsHandleAnswersAsTheEmulatorsRow)
{
    std::vector<DeviceV2> all(QUENDELVIS_MAX);
    all.resize(QV_FN(Quendelvis_EnumV2)(all.data()));
    size_t opened = 0;
    for (const EmulatedModel* m : Rows()) {
        if (m->preview == 0 || qv::virt::EmulatedModelByCode(m->code) != m)
            continue;  // the filter wheel, and the second connection of a model
        SCOPED_TRACE(m->code);
        const DeviceV2* rec = nullptr;
        for (const DeviceV2& d : all)
            if (d.model && std::string(d.model->code) == m->code)
                rec = &d;
        ASSERT_NE(rec, nullptr) << "no emulated camera of this model is listed";
        HQuendelvis h = QV_FN(Quendelvis_Open)(rec->id);
        ASSERT_NE(h, nullptr);
        ++opened;
        EXPECT_EQ(QV_FN(Quendelvis_get_ResolutionNumber)(h), static_cast<HRESULT>(m->preview));
        for (uint32_t k = 0; k < m->resolutionCount; ++k) {
            int w = 0, ht = 0, num = 0, den = 0;
            EXPECT_EQ(QV_FN(Quendelvis_get_Resolution)(h, k, &w, &ht), S_OK);
            EXPECT_EQ(w, static_cast<int>(m->res[k].width)) << "resolution " << k;
            EXPECT_EQ(ht, static_cast<int>(m->res[k].height)) << "resolution " << k;
            EXPECT_EQ(QV_FN(Quendelvis_get_ResolutionRatio)(h, k, &num, &den), S_OK);
            EXPECT_EQ(num, static_cast<int>(m->res[k].numerator)) << "resolution " << k;
            EXPECT_EQ(den, static_cast<int>(m->res[k].denominator)) << "resolution " << k;
            float x = 0, y = 0;
            EXPECT_EQ(QV_FN(Quendelvis_get_PixelSize)(h, k, &x, &y), S_OK);
            EXPECT_FLOAT_EQ(x, m->pixelSize * m->res[k].numerator / m->res[k].denominator) << "resolution " << k;
        }
        EXPECT_EQ(QV_FN(Quendelvis_get_MaxSpeed)(h), static_cast<HRESULT>(m->maxspeed));
        EXPECT_EQ(QV_FN(Quendelvis_get_MaxBitDepth)(h), BitDepthOf(m->flag));
        EXPECT_EQ(QV_FN(Quendelvis_get_MonoMode)(h), m->monochrome() ? S_OK : S_FALSE);
        unsigned short gmin = 0, gmax = 0, gdef = 0;
        EXPECT_EQ(QV_FN(Quendelvis_get_ExpoAGainRange)(h, &gmin, &gmax, &gdef), S_OK);
        EXPECT_EQ(gmin, 100);
        EXPECT_EQ(gmax, m->gainmax);
        unsigned tmin = 0, tmax = 0, tdef = 0;
        EXPECT_EQ(QV_FN(Quendelvis_get_ExpTimeRange)(h, &tmin, &tmax, &tdef), S_OK);
        EXPECT_EQ(tmin, m->expoMin);
        EXPECT_EQ(tmax, m->expoMax);
        EXPECT_EQ(tdef, m->expoDefault);
        QV_FN(Quendelvis_Close)(h);
    }
    EXPECT_EQ(opened, 27u - 1u);  // every model code but the filter wheel's
}
