// Every 8-bit output sample of the resampler is pinned: a table of resizes
// of small generated pictures, each with the FNV-1a hash of the samples the
// resampler gave when the table was made. Any change to the weights, the
// order of the arithmetic, the rounding or the alpha handling moves a hash.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "options.h"
#include "resample.h"
#include "resampling_kernel.h"
#include "wfhost_test_support.h"

namespace wfhost::test {
namespace {

// Noise with hard edges, extremes and (for alpha) fully transparent,
// opaque and partly transparent areas, so that ringing is clamped at both
// ends and premultiplication matters.
Image ReferencePicture(int channels) {
    return MakeImage(29, 19, channels, 8, [channels](int x, int y, int c) {
        std::uint32_t h = static_cast<std::uint32_t>(x * 7919 + y * 104729 + c * 1299709);
        h ^= h >> 13;
        h *= 0x5bd1e995U;
        h ^= h >> 15;
        const bool alpha = (channels == 2 || channels == 4) && c == channels - 1;
        if (alpha) {
            if (x < 6) {
                return 0U;
            }
            return x < 12 ? 255U : h % 256U;
        }
        if (y < 5) {
            return (x / 3) % 2 == 0 ? 255U : 0U;
        }
        return h % 256U;
    });
}

std::uint64_t Fnv1a(const Image &image) {
    std::uint64_t hash = 14695981039346656037ULL;
    for (std::size_t i = 0; i < image.sampleCount(); ++i) {
        hash = (hash ^ image.sample(i)) * 1099511628211ULL;
    }
    return hash;
}

struct Reference {
    const char *kernel;
    int channels;
    int width;
    int height;
    bool linear;
    std::uint64_t hash;
};

// clang-format off
constexpr Reference kReferences[] = {
    {"Lanczos", 1, 13, 8, false, 13393287389597067772ULL},
    {"Lanczos", 1, 13, 8, true, 14949181717074319430ULL},
    {"Lanczos", 1, 61, 44, false, 10919903297966697947ULL},
    {"Lanczos", 1, 61, 44, true, 8321458094070334050ULL},
    {"Lanczos", 1, 29, 7, false, 4800414413701623716ULL},
    {"Lanczos", 1, 29, 7, true, 7942084181764818233ULL},
    {"Lanczos", 1, 7, 41, false, 12797822754676157468ULL},
    {"Lanczos", 1, 7, 41, true, 7621077791668286720ULL},
    {"Lanczos", 2, 13, 8, false, 10145473696164518286ULL},
    {"Lanczos", 2, 13, 8, true, 18019126714419152030ULL},
    {"Lanczos", 2, 61, 44, false, 9729249374343845446ULL},
    {"Lanczos", 2, 61, 44, true, 12473258312465400621ULL},
    {"Lanczos", 2, 29, 7, false, 4208306475386437119ULL},
    {"Lanczos", 2, 29, 7, true, 8291848526469753807ULL},
    {"Lanczos", 2, 7, 41, false, 9398961432949538458ULL},
    {"Lanczos", 2, 7, 41, true, 14691776961418896331ULL},
    {"Lanczos", 3, 13, 8, false, 13951857966122682446ULL},
    {"Lanczos", 3, 13, 8, true, 5107907987160703054ULL},
    {"Lanczos", 3, 61, 44, false, 9268072277096422454ULL},
    {"Lanczos", 3, 61, 44, true, 1181307630945912345ULL},
    {"Lanczos", 3, 29, 7, false, 10454276017923285891ULL},
    {"Lanczos", 3, 29, 7, true, 2783688229157936436ULL},
    {"Lanczos", 3, 7, 41, false, 6029248376334719722ULL},
    {"Lanczos", 3, 7, 41, true, 9776718662885580354ULL},
    {"Lanczos", 4, 13, 8, false, 2619069491007410821ULL},
    {"Lanczos", 4, 13, 8, true, 12774208172618227838ULL},
    {"Lanczos", 4, 61, 44, false, 4112089456072115505ULL},
    {"Lanczos", 4, 61, 44, true, 18283309088112615785ULL},
    {"Lanczos", 4, 29, 7, false, 854513875321292589ULL},
    {"Lanczos", 4, 29, 7, true, 13685154316168115711ULL},
    {"Lanczos", 4, 7, 41, false, 15614882214741493841ULL},
    {"Lanczos", 4, 7, 41, true, 10803244664370289422ULL},
    {"Bilinear", 1, 13, 8, false, 8139003862793339593ULL},
    {"Bilinear", 1, 13, 8, true, 9983460860447307571ULL},
    {"Bilinear", 1, 61, 44, false, 15566103880749855870ULL},
    {"Bilinear", 1, 61, 44, true, 8577279639982632881ULL},
    {"Bilinear", 1, 29, 7, false, 1570718265762152298ULL},
    {"Bilinear", 1, 29, 7, true, 5373222406000379019ULL},
    {"Bilinear", 1, 7, 41, false, 9825633958344071547ULL},
    {"Bilinear", 1, 7, 41, true, 13731636950072109553ULL},
    {"Bilinear", 2, 13, 8, false, 5597549462689150081ULL},
    {"Bilinear", 2, 13, 8, true, 12102228346434048913ULL},
    {"Bilinear", 2, 61, 44, false, 2496477064652443897ULL},
    {"Bilinear", 2, 61, 44, true, 6416973777926956468ULL},
    {"Bilinear", 2, 29, 7, false, 2842355917519789407ULL},
    {"Bilinear", 2, 29, 7, true, 8758886587815892912ULL},
    {"Bilinear", 2, 7, 41, false, 11712899098895470727ULL},
    {"Bilinear", 2, 7, 41, true, 1317738314936752547ULL},
    {"Bilinear", 3, 13, 8, false, 8729964200925258062ULL},
    {"Bilinear", 3, 13, 8, true, 150943883942085889ULL},
    {"Bilinear", 3, 61, 44, false, 13341676160542899459ULL},
    {"Bilinear", 3, 61, 44, true, 12672836828432426891ULL},
    {"Bilinear", 3, 29, 7, false, 15052126974317753632ULL},
    {"Bilinear", 3, 29, 7, true, 9565621639718192312ULL},
    {"Bilinear", 3, 7, 41, false, 703016974276557162ULL},
    {"Bilinear", 3, 7, 41, true, 6622468370955207015ULL},
    {"Bilinear", 4, 13, 8, false, 12352401243406309027ULL},
    {"Bilinear", 4, 13, 8, true, 9559065088935071417ULL},
    {"Bilinear", 4, 61, 44, false, 14366686516563982745ULL},
    {"Bilinear", 4, 61, 44, true, 15419011761288842031ULL},
    {"Bilinear", 4, 29, 7, false, 2185909093147404231ULL},
    {"Bilinear", 4, 29, 7, true, 7984662176468505537ULL},
    {"Bilinear", 4, 7, 41, false, 6280371037686057377ULL},
    {"Bilinear", 4, 7, 41, true, 9283515996857419043ULL},
    {"Bicubic:-4", 1, 13, 8, false, 15709157935750936585ULL},
    {"Bicubic:-4", 1, 13, 8, true, 17194419832919914841ULL},
    {"Bicubic:-4", 1, 61, 44, false, 1824618793868810604ULL},
    {"Bicubic:-4", 1, 61, 44, true, 7438056989655342468ULL},
    {"Bicubic:-4", 1, 29, 7, false, 9144672187402545853ULL},
    {"Bicubic:-4", 1, 29, 7, true, 5828616822473665591ULL},
    {"Bicubic:-4", 1, 7, 41, false, 18343303122839616778ULL},
    {"Bicubic:-4", 1, 7, 41, true, 15411354412238176909ULL},
    {"Bicubic:-4", 2, 13, 8, false, 13209697192959586107ULL},
    {"Bicubic:-4", 2, 13, 8, true, 14835648234049125557ULL},
    {"Bicubic:-4", 2, 61, 44, false, 7412246463286961896ULL},
    {"Bicubic:-4", 2, 61, 44, true, 15536572069714775705ULL},
    {"Bicubic:-4", 2, 29, 7, false, 8665367664586822103ULL},
    {"Bicubic:-4", 2, 29, 7, true, 14445716813519600086ULL},
    {"Bicubic:-4", 2, 7, 41, false, 15752807535041183433ULL},
    {"Bicubic:-4", 2, 7, 41, true, 4099107467264886335ULL},
    {"Bicubic:-4", 3, 13, 8, false, 14822990679200461314ULL},
    {"Bicubic:-4", 3, 13, 8, true, 3468221836804254363ULL},
    {"Bicubic:-4", 3, 61, 44, false, 12671823163460622296ULL},
    {"Bicubic:-4", 3, 61, 44, true, 2469391836839506336ULL},
    {"Bicubic:-4", 3, 29, 7, false, 2122977152317701446ULL},
    {"Bicubic:-4", 3, 29, 7, true, 12258862077270039409ULL},
    {"Bicubic:-4", 3, 7, 41, false, 13512060314461100285ULL},
    {"Bicubic:-4", 3, 7, 41, true, 9380194265425161337ULL},
    {"Bicubic:-4", 4, 13, 8, false, 12280313766134214761ULL},
    {"Bicubic:-4", 4, 13, 8, true, 9892297237662606057ULL},
    {"Bicubic:-4", 4, 61, 44, false, 3521474058263612507ULL},
    {"Bicubic:-4", 4, 61, 44, true, 7589821404839954415ULL},
    {"Bicubic:-4", 4, 29, 7, false, 2239026510668731547ULL},
    {"Bicubic:-4", 4, 29, 7, true, 18441088353457627810ULL},
    {"Bicubic:-4", 4, 7, 41, false, 18154280463769626663ULL},
    {"Bicubic:-4", 4, 7, 41, true, 7303234089571962045ULL},
    {"Gaussian:5", 1, 13, 8, false, 11647904599733221135ULL},
    {"Gaussian:5", 1, 13, 8, true, 1409528051475011131ULL},
    {"Gaussian:5", 1, 61, 44, false, 9889262406036726286ULL},
    {"Gaussian:5", 1, 61, 44, true, 2298095495458125838ULL},
    {"Gaussian:5", 1, 29, 7, false, 268541217603045620ULL},
    {"Gaussian:5", 1, 29, 7, true, 11483045421276349128ULL},
    {"Gaussian:5", 1, 7, 41, false, 7433900373357950946ULL},
    {"Gaussian:5", 1, 7, 41, true, 4668469891226814643ULL},
    {"Gaussian:5", 2, 13, 8, false, 11485934106269602629ULL},
    {"Gaussian:5", 2, 13, 8, true, 4851920774866688902ULL},
    {"Gaussian:5", 2, 61, 44, false, 7837283376432009196ULL},
    {"Gaussian:5", 2, 61, 44, true, 11060717200236275385ULL},
    {"Gaussian:5", 2, 29, 7, false, 17671951917884519759ULL},
    {"Gaussian:5", 2, 29, 7, true, 7179446130963269423ULL},
    {"Gaussian:5", 2, 7, 41, false, 10251645082811128060ULL},
    {"Gaussian:5", 2, 7, 41, true, 12200178176212280633ULL},
    {"Gaussian:5", 3, 13, 8, false, 7079888240897283470ULL},
    {"Gaussian:5", 3, 13, 8, true, 8859593423544300293ULL},
    {"Gaussian:5", 3, 61, 44, false, 2490322989879194602ULL},
    {"Gaussian:5", 3, 61, 44, true, 5275761251129120484ULL},
    {"Gaussian:5", 3, 29, 7, false, 9821185343237598112ULL},
    {"Gaussian:5", 3, 29, 7, true, 4834559313171017434ULL},
    {"Gaussian:5", 3, 7, 41, false, 10485240481319766019ULL},
    {"Gaussian:5", 3, 7, 41, true, 9695676106959783603ULL},
    {"Gaussian:5", 4, 13, 8, false, 1460738312126168236ULL},
    {"Gaussian:5", 4, 13, 8, true, 4977937117151872833ULL},
    {"Gaussian:5", 4, 61, 44, false, 3030360082753554477ULL},
    {"Gaussian:5", 4, 61, 44, true, 9331767775764248376ULL},
    {"Gaussian:5", 4, 29, 7, false, 10576928618547435220ULL},
    {"Gaussian:5", 4, 29, 7, true, 11473698640620685908ULL},
    {"Gaussian:5", 4, 7, 41, false, 6008273773521801722ULL},
    {"Gaussian:5", 4, 7, 41, true, 1021194271014394770ULL},
    {"Spline36", 1, 13, 8, false, 3825457281821886243ULL},
    {"Spline36", 1, 13, 8, true, 13056086216715854832ULL},
    {"Spline36", 1, 61, 44, false, 893299651224497140ULL},
    {"Spline36", 1, 61, 44, true, 4797646741492951485ULL},
    {"Spline36", 1, 29, 7, false, 6744238680226475710ULL},
    {"Spline36", 1, 29, 7, true, 17156935567414333143ULL},
    {"Spline36", 1, 7, 41, false, 9815794302746943864ULL},
    {"Spline36", 1, 7, 41, true, 15134679291641782438ULL},
    {"Spline36", 2, 13, 8, false, 5744592658666765888ULL},
    {"Spline36", 2, 13, 8, true, 4138793288984310576ULL},
    {"Spline36", 2, 61, 44, false, 16586399928639666037ULL},
    {"Spline36", 2, 61, 44, true, 17649785070341069724ULL},
    {"Spline36", 2, 29, 7, false, 10247162963301458825ULL},
    {"Spline36", 2, 29, 7, true, 107531404489326198ULL},
    {"Spline36", 2, 7, 41, false, 9707006638085830175ULL},
    {"Spline36", 2, 7, 41, true, 13783370291489277373ULL},
    {"Spline36", 3, 13, 8, false, 11980473778315644630ULL},
    {"Spline36", 3, 13, 8, true, 11109981371597034782ULL},
    {"Spline36", 3, 61, 44, false, 9480621034857156288ULL},
    {"Spline36", 3, 61, 44, true, 5195384049094195405ULL},
    {"Spline36", 3, 29, 7, false, 6059508445821176031ULL},
    {"Spline36", 3, 29, 7, true, 13081941122322696844ULL},
    {"Spline36", 3, 7, 41, false, 1549476119799339143ULL},
    {"Spline36", 3, 7, 41, true, 8946373160137422834ULL},
    {"Spline36", 4, 13, 8, false, 16585788608704945802ULL},
    {"Spline36", 4, 13, 8, true, 15087354471617112852ULL},
    {"Spline36", 4, 61, 44, false, 1385427810079756377ULL},
    {"Spline36", 4, 61, 44, true, 17355785887623060032ULL},
    {"Spline36", 4, 29, 7, false, 3129322152783043248ULL},
    {"Spline36", 4, 29, 7, true, 15229133175035893510ULL},
    {"Spline36", 4, 7, 41, false, 6810336614792165967ULL},
    {"Spline36", 4, 7, 41, true, 5009088551267180857ULL},
};
// clang-format on

TEST(ResampleReference, EightBitSamplesAreUnchanged) {
    const PluginLibrary library(PluginPath());
    const Catalogue catalogue = library.catalogue();
    for (const Reference &reference : kReferences) {
        const std::string name =
            std::string(reference.kernel) + " " + std::to_string(reference.channels) + "ch to " +
            std::to_string(reference.width) + "x" + std::to_string(reference.height) +
            (reference.linear ? " linear" : "");
        SCOPED_TRACE(name);
        const ResamplingKernel kernel(catalogue, ParseKernelChoice(reference.kernel));
        ResampleOptions options;
        options.linear = reference.linear;
        options.threads = 3;
        const Image out = Resize(ReferencePicture(reference.channels), reference.width,
                                 reference.height, kernel, options);
        EXPECT_EQ(Fnv1a(out), reference.hash)
            << "{\"" << reference.kernel << "\", " << reference.channels << ", " << reference.width
            << ", " << reference.height << ", " << (reference.linear ? "true" : "false") << ", "
            << Fnv1a(out) << "ULL},";
    }
}

} // namespace
} // namespace wfhost::test
