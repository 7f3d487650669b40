// Fuzzes what vantry-alpaca decodes from a client before any camera sees
// it: the device API's URL with its method and parameters, and the binary
// image form both Alpaca ends read. No request may crash the server, name a
// device other than the one in its URL, or reach a member by a method it
// does not have; no image body may be read past its end.
//
// Input: byte 0 chooses what is decoded (even: a request, odd: an image
// body) and, for a request, the number of devices and the method; the rest
// is the image body, or lines: the path, then name=value parameters.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "alpaca_protocol/image_bytes.h"
#include "camera_api.h"

namespace {

[[noreturn]] void fault(const char *what) {
    std::fprintf(stderr, "Alpaca decoding fault: %s\n", what);
    std::abort();
}

void require(bool held, const char *what) {
    if (!held) fault(what);
}

void DecodeRequest(uint8_t selector, std::string_view text) {
    const std::size_t devices = (selector >> 1) % 4;  // 0 to 3 cameras
    const char *methods[] = {"GET", "PUT", "POST", "get"};
    const std::string_view method = methods[(selector >> 3) % 4];
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        lines.push_back(text.substr(0, end));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    if (lines.empty()) return;
    std::vector<std::pair<std::string, std::string>> items;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::size_t eq = lines[i].find('=');
        items.emplace_back(std::string(lines[i].substr(0, eq)),
                           eq == std::string_view::npos ? std::string() : std::string(lines[i].substr(eq + 1)));
    }
    const alpaca_server::Parameters parameters(std::move(items));
    alpaca_server::DeviceRequest request;
    try {
        request = alpaca_server::decode_device_request(method, lines[0], parameters, devices);
    } catch (const alpaca_server::BadRequest &) {
        return;
    }
    require(request.device < devices, "a device beyond the server's");
    require(request.member != nullptr, "no member");
    const std::string path(lines[0]);
    const std::string expected =
        "/api/v1/camera/" + std::to_string(request.device) + "/" + std::string(request.member->url);
    require(path == expected, "the request names another device or member than its URL");
    require(method == "GET" || method == "PUT", "a method the API does not have");
    require(request.put == (method == "PUT"), "a GET taken for a PUT or the reverse");
    if (request.put && !request.member->parameter.empty())
        require(parameters.find(request.member->parameter).has_value(), "a PUT without its value");
}

void DecodeImage(std::span<const std::byte> body) {
    alpaca::DecodedImageBytes image;
    try {
        image = alpaca::decode_image_bytes(body);
    } catch (const alpaca::ImageBytesError &) {
        return;
    }
    const std::byte *begin = body.data(), *end = body.data() + body.size();
    require(image.header.data_start >= 44, "data inside the header");
    if (image.header.error_number != 0) {
        require(image.error_message.data() >= reinterpret_cast<const char *>(begin) &&
                    image.error_message.data() + image.error_message.size() <= reinterpret_cast<const char *>(end),
                "an error message outside the body");
        return;
    }
    require(image.pixels.data() >= begin && image.pixels.data() + image.pixels.size() <= end, "pixels outside the body");
    const auto count = alpaca::pixel_count(image.header.rank, image.header.dimension1, image.header.dimension2,
                                           image.header.dimension3);
    require(count && *count == image.count(), "a pixel count other than the dimensions'");
    if (image.count() > 0) {
        volatile double first = image.value(0), last = image.value(image.count() - 1);
        (void)first;
        (void)last;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    if (data[0] & 1)
        DecodeImage(std::as_bytes(std::span(data + 1, size - 1)));
    else
        DecodeRequest(data[0], std::string_view(reinterpret_cast<const char *>(data + 1), size - 1));
    return 0;
}
