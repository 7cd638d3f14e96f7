// The content policy of the interface, wherever it is served from: the
// desktop host's embedded files and the sync server's web root alike.
#pragma once

namespace quillet {

// Its own scripts only, no framing, no plug-ins; images and the sync server
// may be anywhere.
inline constexpr const char* kInterfaceContentSecurityPolicy =
    "default-src 'self'; "
    "script-src 'self'; "
    "style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data: blob: http: https:; "
    "font-src 'self' data:; "
    "connect-src 'self' http: https: ws: wss:; "
    "worker-src 'self' blob:; "
    "frame-src 'none'; "
    "child-src 'self' blob:; "
    "object-src 'none'; "
    "base-uri 'self'; "
    "form-action 'none'; "
    "frame-ancestors 'none'";

}  // namespace quillet
