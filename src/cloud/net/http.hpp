#pragma once
// The app's HTTP client: the platform layer's libcurl client, which Kivra's media fetch shares,
// named here for the app. The app's requests keep its defaults: an explicit proxy and no redirect
// where a token travels.

#include "platform/http.hpp"

namespace tavrin::net {

using platform::http::BodySink;
using platform::http::Client;
using platform::http::ClientOptions;
using platform::http::Header;
using platform::http::HttpError;
using platform::http::parse_url;
using platform::http::Proxy;
using platform::http::ProxyError;
using platform::http::ProxyErrorKind;
using platform::http::Request;
using platform::http::resolve_url;
using platform::http::ResolvedUrl;
using platform::http::Response;
using platform::http::ResponseHead;
using platform::http::UrlParts;

}  // namespace tavrin::net
