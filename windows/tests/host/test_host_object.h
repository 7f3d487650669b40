/* A stand-in for the host's own automation object "CCDSoft.Camera", served
   from this process, recording the colour enabler's property writes. */
#pragma once

#include <windows.h>

typedef struct {
    int selectedCamera;    /* the last SelectCamera write, -1 before any */
    char settingName[64];  /* the last SetCameraSetting write's name and value */
    int settingValue;
} HostObjectCalls;

/* Maps the ProgID to a class of this process and registers its factory. */
HRESULT RegisterTestHostObject(void);
void RevokeTestHostObject(void);
void ResetTestHostCalls(void);
const HostObjectCalls *TestHostCalls(void);
