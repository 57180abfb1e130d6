window.chunkLoaded = true;
