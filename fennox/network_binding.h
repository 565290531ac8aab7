// Fennox's binding of the network module Talvo ("Talvo.dll"), which holds the HTTPS upload
// service. One binding per process: the module handle and the service pointer are process-wide
// and start empty.
//
// Threads: bind and unbind from the main thread only; networkService() from the main thread.
#pragma once

class HttpsServiceInterface;

// Loads "Talvo.dll" through the system's library search and asks its export
// "getHttpsServiceInterface" for the service. A missing module or export leaves the service
// empty; nothing is reported. Call once, at start.
void bindNetworkModule();

// Hands the service back through "releaseHttpsServiceInterface" when both exist (the pointer
// is cleared only when that returns 0), then frees the module. Call once, at an orderly end.
void unbindNetworkModule();

// The bound service, or null when binding failed. Owned by the module; never delete it.
HttpsServiceInterface* networkService();
