#include "core/MetricsPushClient_p.h"

#include <prometheus/text_serializer.h>

#include <curl/curl.h>
#include <unistd.h>

#include <array>
#include <sstream>

namespace Monitoring {

namespace {

constexpr std::size_t kHostNameBufferSize = 1024;

void initCurlOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string escaped(CURL *curl, const std::string &text)
{
    char *part = curl_easy_escape(curl, text.c_str(), static_cast<int>(text.size()));
    std::string result = part ? part : "";
    curl_free(part);
    return result;
}

size_t discardBody(char *, size_t size, size_t count, void *)
{
    return size * count;
}

} // namespace

void splitGatewayAddress(const std::string &address, std::string *host, std::string *port)
{
    const auto colon = address.find(':');
    if (colon == std::string::npos) {
        *host = address;
        *port = address;
        return;
    }
    *host = address.substr(0, colon);
    *port = address.substr(colon + 1);
}

std::string machineHostName()
{
    std::array<char, kHostNameBufferSize> buffer{};
    if (gethostname(buffer.data(), buffer.size() - 1) != 0)
        return {};
    return std::string(buffer.data());
}

std::string pushGatewayUrl(const std::string &host, const std::string &port, const std::string &job,
                           const prometheus::Labels &groupingLabels)
{
    initCurlOnce();
    CURL *curl = curl_easy_init();
    std::ostringstream url;
    url << "http://" << host << ':' << port << "/metrics/job/" << escaped(curl, job);
    for (const auto &label : groupingLabels)
        url << '/' << escaped(curl, label.first) << '/' << escaped(curl, label.second);
    curl_easy_cleanup(curl);
    return url.str();
}

MetricsPushClient::MetricsPushClient(std::string url_, std::weak_ptr<prometheus::Collectable> source_, int timeoutMs_)
    : m_url(std::move(url_))
    , m_source(std::move(source_))
    , m_timeoutMs(timeoutMs_)
{
    initCurlOnce();
    m_worker = std::thread([this] { run(); });
}

MetricsPushClient::~MetricsPushClient()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    m_worker.join();
}

void MetricsPushClient::requestPush()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pending = true;
    }
    m_wake.notify_one();
}

bool MetricsPushClient::pendingForTest()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_pending;
}

void MetricsPushClient::run()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_pending || m_stopping; });
        if (m_stopping)
            return;
        m_pending = false;
        lock.unlock();
        m_lastResult = pushOnce();
        ++m_finishedAttempts;
        lock.lock();
    }
}

long MetricsPushClient::pushOnce()
{
    const auto collectable = m_source.lock();
    if (!collectable)
        return 0;
    std::ostringstream body;
    prometheus::TextSerializer().Serialize(body, collectable->Collect());
    const std::string text = body.str();

    CURL *curl = curl_easy_init();
    if (!curl)
        return -CURLE_FAILED_INIT;
    curl_slist *headers = curl_slist_append(nullptr, "Content-Type: text/plain; version=0.0.4; charset=utf-8");
    curl_easy_setopt(curl, CURLOPT_URL, m_url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, text.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(text.size()));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(m_timeoutMs));
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(m_timeoutMs));
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discardBody);

    long result = 0;
    const CURLcode code = curl_easy_perform(curl);
    if (code == CURLE_OK)
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result);
    else
        result = -static_cast<long>(code);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return result;
}

} // namespace Monitoring
