#pragma once

#include "platform/Deployment.h"

#include <QString>
#include <functional>
#include <memory>

class KeyStore;
class Network;

// What the page needs from the process: where its files live, its deployment values and the
// services it talks through. The application fills it from the standard places; tests fill
// it with temporary folders, loopback hosts and an in-memory or throw-away keyring.
struct PageContext {
    QString dataDir;      // holds chats.json
    QString settingsFile; // INI file of the user's settings and the [Deployment] group
    Deployment deployment;
    std::shared_ptr<KeyStore> keyStore;
    Network* network = nullptr;
    // Starts the file work of loads and saves off the UI thread (a Worker::Launcher); empty:
    // a thread of its own. Tests hand in one that holds, fails or hurries the work.
    std::function<void(std::function<void()>)> startWorker;
};
