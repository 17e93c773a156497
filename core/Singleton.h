#pragma once

class QObject;

// Puts a singleton on the application object's thread when it lives on
// another one, and logs the move at WARN. Does nothing before the application
// object exists or after it is gone, for QThread objects, and for objects
// already on the main thread. Only the object's own thread can move it, so
// accessors call it right after construction, on the creating thread, and on
// every later access.
//
// The pattern every service follows:
//     Service *Service::instance()
//     {
//         static Service service;
//         moveSingletonToMainThread(&service);
//         return &service;
//     }
void moveSingletonToMainThread(QObject *object);
