#include "inventory/PlatformClient.h"

PlatformClient::~PlatformClient() = default;
