// SPDX-License-Identifier: GPL-3.0-or-later
#include "indexing/indexer_thread.h"

IndexerThread::IndexerThread(const QString &folder_path, const QString &db_name, QObject *parent)
    : QThread(parent), folder_path(folder_path), db_name(db_name)
{}

IndexerThread::~IndexerThread()
{
    stop();
    wait();
}

void IndexerThread::stop()
{
    is_running = false;
}

void IndexerThread::run()
{
    emit finished_signal(0, 0, !is_running);
}

std::optional<QString> IndexerThread::_extract_text(const QString &) const
{
    return std::nullopt;
}
