/* Tessera: halftone screening for multi-level inkjet printing.
 * The one public header: plain C records with fixed-width fields and the exported functions. */
#ifndef TESSERA_H
#define TESSERA_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#define TESSERA_API __declspec(dllexport)
#elif defined(__GNUC__)
#define TESSERA_API __attribute__((visibility("default")))
#else
#define TESSERA_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes. Every exported function that can fail returns one of these. */
typedef enum TesseraResult {
    TesseraOk = 0,
    TesseraErrNoMemory = 1,
    TesseraErrUnsupported = 2,
    TesseraErrNoSettingsFile = 3,
    TesseraErrOpenFailed = 4,
    TesseraErrReadFailed = 5,
    TesseraErrWriteFailed = 6,
    TesseraErrBadSetting = 7,
    TesseraErrInvalidArgument = 8,
    TesseraErrUnknownKey = 9,
    TesseraErrCacheFull = 10,
    TesseraErrRecordSize = 11,
    TesseraErrUnknownScreenType = 12,
    TesseraErrNoDataFile = 13,
    TesseraErrBadThresholdFile = 14,
    TesseraErrNoCalibrationFile = 15,
    TesseraErrBadCalibration = 16,
    TesseraErrDecodeFailed = 17,
    TesseraErrBadChannel = 18,
    TesseraErrNoThreadSlot = 19,
    TesseraErrInstallFailed = 20
} TesseraResult;

/* One raster of one ink channel. Rows lie `stride` bytes apart; pixels are 8 or 16 bits, host order. */
typedef struct RasterDescriptor {
    uint64_t size; /* must be 48 */
    uint64_t width;
    uint64_t height;
    uint64_t stride;
    uint64_t bitsPerPixel;
    void *data;
} RasterDescriptor;

/* Per-request options. Reserved bytes are set to 0 by hosts and never read. */
typedef struct ScreenOptions {
    uint64_t size; /* must be 64 */
    uint64_t channel;
    uint64_t originX;
    uint64_t originY;
    uint8_t screenInXDim;
    uint8_t reserved1[7];
    int32_t nozzleAlign; /* 0 at nozzleOffset, 1 centred on the head, 2 against the far end */
    uint8_t reserved2[4];
    int64_t nozzleOffset;
    uint8_t nozzlesInXDim;
    uint8_t reserved3[7];
} ScreenOptions;

/* What a screenset channel produces. */
typedef struct ScreenInfo {
    int32_t screenType;
    uint8_t reserved[4];
    uint64_t maxDrops;
} ScreenInfo;

/* The file operations through which every settings and data file is read. */
typedef struct FileAccess {
    void *(*open)(const char *path);
    uint64_t (*read)(void *handle, void *buffer, uint64_t count);
    void (*close)(void *handle);
    uint64_t (*size)(const char *path);
} FileAccess;

/* State of a QA run; the host passes it to tsQASingleTest. */
typedef struct QaContext {
    int32_t verbose;
    int32_t passed;
    int32_t failed;
    char startupFile[1024];
    char errorText[1024];
    ScreenOptions options;
    RasterDescriptor raster;
    int32_t pattern;
    uint16_t value1;
    uint16_t value2;
    char expected[1024];
    char screenset[1024];
    uint32_t checksum;
    int64_t outputWidth;
    int64_t outputHeight;
    bool perfTest;
    double elapsed;
    double perfLimit;
    int32_t timingRepeat;
} QaContext;

/* A page of one channel screened band by band (TesseraPageBegin .. TesseraPageEnd). */
typedef struct TesseraPage TesseraPage;

/* What a page session tells its host. */
typedef struct PageInfo {
    uint64_t size;     /* must be 40 */
    uint64_t lagRows;  /* most rows a call may leave pending until later bands or the flush */
    uint64_t rowsIn;   /* rows taken so far */
    uint64_t rowsOut;  /* rows handed out so far */
    uint8_t wholePage; /* 1: the channel's screen needs the whole page: every row comes out of
                          TesseraPageFlush, after the last band */
    uint8_t reserved[7];
} PageInfo;

#if defined(__cplusplus)
#define TESSERA_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define TESSERA_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

TESSERA_STATIC_ASSERT(sizeof(RasterDescriptor) == 48, "RasterDescriptor is 48 bytes");
TESSERA_STATIC_ASSERT(offsetof(RasterDescriptor, data) == 40, "RasterDescriptor.data at 40");
TESSERA_STATIC_ASSERT(sizeof(ScreenOptions) == 64, "ScreenOptions is 64 bytes");
TESSERA_STATIC_ASSERT(offsetof(ScreenOptions, screenInXDim) == 32, "ScreenOptions.screenInXDim at 32");
TESSERA_STATIC_ASSERT(offsetof(ScreenOptions, nozzleAlign) == 40, "ScreenOptions.nozzleAlign at 40");
TESSERA_STATIC_ASSERT(offsetof(ScreenOptions, nozzleOffset) == 48, "ScreenOptions.nozzleOffset at 48");
TESSERA_STATIC_ASSERT(offsetof(ScreenOptions, nozzlesInXDim) == 56, "ScreenOptions.nozzlesInXDim at 56");
TESSERA_STATIC_ASSERT(sizeof(ScreenInfo) == 16, "ScreenInfo is 16 bytes");
TESSERA_STATIC_ASSERT(offsetof(ScreenInfo, maxDrops) == 8, "ScreenInfo.maxDrops at 8");
TESSERA_STATIC_ASSERT(sizeof(PageInfo) == 40, "PageInfo is 40 bytes");
TESSERA_STATIC_ASSERT(offsetof(PageInfo, wholePage) == 32, "PageInfo.wholePage at 32");
TESSERA_STATIC_ASSERT(sizeof(FileAccess) == 4 * sizeof(void *), "FileAccess holds four operations");
TESSERA_STATIC_ASSERT(offsetof(QaContext, startupFile) == 12, "QaContext.startupFile at 12");
TESSERA_STATIC_ASSERT(offsetof(QaContext, errorText) == 1036, "QaContext.errorText at 1036");
TESSERA_STATIC_ASSERT(offsetof(QaContext, options) == 2064, "QaContext.options at 2064");
TESSERA_STATIC_ASSERT(offsetof(QaContext, raster) == 2128, "QaContext.raster at 2128");
TESSERA_STATIC_ASSERT(offsetof(QaContext, pattern) == 2176, "QaContext.pattern at 2176");
TESSERA_STATIC_ASSERT(offsetof(QaContext, value2) == 2182, "QaContext.value2 at 2182");
TESSERA_STATIC_ASSERT(offsetof(QaContext, expected) == 2184, "QaContext.expected at 2184");
TESSERA_STATIC_ASSERT(offsetof(QaContext, screenset) == 3208, "QaContext.screenset at 3208");
TESSERA_STATIC_ASSERT(offsetof(QaContext, checksum) == 4232, "QaContext.checksum at 4232");
TESSERA_STATIC_ASSERT(offsetof(QaContext, outputWidth) == 4240, "QaContext.outputWidth at 4240");
TESSERA_STATIC_ASSERT(offsetof(QaContext, perfTest) == 4256, "QaContext.perfTest at 4256");
TESSERA_STATIC_ASSERT(offsetof(QaContext, elapsed) == 4264, "QaContext.elapsed at 4264");
TESSERA_STATIC_ASSERT(offsetof(QaContext, timingRepeat) == 4280, "QaContext.timingRepeat at 4280");
TESSERA_STATIC_ASSERT(sizeof(QaContext) == 4288, "QaContext is 4288 bytes");

/* Start-up and shutdown. The host serialises these two against every other call. */
TESSERA_API int32_t TesseraStartup(const char *settingsPath, const FileAccess *fileAccess);
TESSERA_API int32_t TesseraShutdown(void);

/* Screening requests; any number of host threads, up to the configured thread slots. */
TESSERA_API int32_t TesseraScreen(const char *screenset, RasterDescriptor *raster, const ScreenOptions *options);
TESSERA_API int32_t TesseraScaleAndScreen(const char *screenset, const RasterDescriptor *source,
                                          RasterDescriptor *destination, const ScreenOptions *options);
TESSERA_API int32_t TesseraQueryScreen(const char *screenset, uint64_t channel, ScreenInfo *info);
TESSERA_API int32_t TesseraCountDrops(const RasterDescriptor *raster, uint64_t *counts);
TESSERA_API const char *TesseraGetVersion(void);

/* Page sessions: one channel of a page screened in bands of rows, for hosts that get a page in lines
 * or bands and cannot hold it whole. The rows handed out over the page equal, byte for byte, one
 * TesseraScreen of the whole raster (rows `width` bytes apart at 8 bits, 2 x `width` at 16) with the
 * same screenset and options, whatever the band heights.
 *
 * TesseraPageBegin checks the arguments and the channel as a request does (8, 11, 18, the screenset's
 * load codes), refuses what the channel's engine would refuse (12 unknown screen type, 2 a 16-bit page
 * on VARIAN or HYBRA, 13 a plane screen without its plane file), holds the screenset until
 * TesseraPageEnd and sets up what the engine carries from band to band; *page is NULL on failure.
 *
 * TesseraPageScreen takes the next input->height rows (input: the page's width and depth, any stride,
 * height >= 1, at most the rows still to come) and writes the rows that became final, in page order,
 * into output from its first row (output: the page's width and depth, any stride, not overlapping
 * the input; its height is the capacity and must be at least input->height + lagRows). *rowsOut is
 * the number of rows written. The band that completes the page also hands out every row still pending,
 * so for a streaming page TesseraPageFlush then writes nothing. A whole-page session (PageInfo
 * wholePage 1) writes no row here: output is not read and may be NULL.
 *
 * TesseraPageFlush, after the last band, writes up to output->height of the rows still pending and
 * sets *rowsOut; call it until *rowsOut is 0. Before the last band it returns 8.
 *
 * Rows pending (lagRows), by screen type:
 *   QUANTIZE, VARIAN, HYBRA          0: every row is final when it arrives (HYBRA carries its error
 *                                    rows, column flags, weight selector and leading-blank state).
 *   VITRA, CORLA, Sorrel, Userset    0, plus 2 with image filtering (its 3 x 3 blocks start at the
 *                                    page's first row, so a block's first two rows wait for its
 *                                    third), plus 2 when the first failed nozzle lies in the page
 *                                    (the two rows above it read it), plus 2 with detail enhancement on
 *                                    an 8-bit page outside the third channel (a row's drops may move
 *                                    into the row above); at most 6. Web calibration adds none. With
 *                                    decoherence on an 8-bit page the whole page (wholePage 1): its
 *                                    column pass runs down every column of the whole page.
 * Apart from whole-page sessions, a session holds memory in proportion to the width (a few rows) and
 * allocates nothing after TesseraPageBegin.
 *
 * A session is used by one thread at a time and may move between threads. TesseraPageBegin and each
 * TesseraPageScreen claim the calling thread's slot for the call (19 when none is free; nothing is
 * taken then, so the call may be repeated). Bad use gets 8 and changes nothing: a band out of shape,
 * more rows than the page, a call on a finished, failed or ended page, or on a page another thread is
 * using at that moment. An engine failure mid-page returns its code and releases everything the page
 * held except the session record, which TesseraPageEnd frees.
 *
 * TesseraPageEnd releases everything; it is valid on a page that failed or was not finished, and NULL
 * is accepted. Every page is ended before TesseraShutdown; shutdown releases pages left open, after
 * which TesseraPageEnd of them returns 8. */
TESSERA_API int32_t TesseraPageBegin(const char *screenset, const ScreenOptions *options, uint64_t width,
                                     uint64_t height, uint64_t bitsPerPixel, TesseraPage **page);
TESSERA_API int32_t TesseraPageQuery(const TesseraPage *page, PageInfo *info);
TESSERA_API int32_t TesseraPageScreen(TesseraPage *page, const RasterDescriptor *input, RasterDescriptor *output,
                                      uint64_t *rowsOut);
TESSERA_API int32_t TesseraPageFlush(TesseraPage *page, RasterDescriptor *output, uint64_t *rowsOut);
TESSERA_API int32_t TesseraPageEnd(TesseraPage *page);

/* Test rasters and the raster checksum (Adler-32 over the used bytes of each row). */
TESSERA_API uint32_t tsChecksum(const RasterDescriptor *raster);
TESSERA_API RasterDescriptor *tsCreateTestRaster(uint64_t width, uint64_t height, uint64_t stride,
                                                 uint64_t bitsPerPixel, int32_t pattern, uint16_t value1,
                                                 uint16_t value2);
TESSERA_API void tsDestroyTestRaster(RasterDescriptor *raster);

/* Scripted QA runner; each test starts and shuts down the library itself. */
TESSERA_API uint8_t tsQATest(const char *scriptPath);
TESSERA_API uint8_t tsQASingleTest(const char *line, QaContext *context);

/* Calibration package installation into a screenset directory. */
TESSERA_API int32_t TesseraInstallUcpPackage(const char *screensetDir, const char *packagePath, uint8_t webPackage);

#ifdef __cplusplus
}
#endif

#endif /* TESSERA_H */
