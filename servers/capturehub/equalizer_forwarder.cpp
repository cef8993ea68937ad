/*
 * Passes equalizer calls to an attached target and answers S_OK by itself while there is none.
 * Initialize and Serialize store the path before they forward it, so that SetTarget can have a
 * later target load the same file. Band, enable and preamp values are not stored: set with no
 * target attached, they are dropped.
 */
#include "servers/capturehub/equalizer_forwarder.h"

namespace {

// A target's success code, whatever it was, reads as S_OK.
HRESULT Forwarded(HRESULT hr) { return FAILED(hr) ? hr : S_OK; }

}  // namespace

HRESULT CEqualizerForwarder::SetTarget(IXEqulazer* target)
{
    m_target = target;
    // An empty path counts as no state file. A detach ends here too, with the path kept for the
    // next target.
    if (!m_target || m_stateFilePath.Length() == 0)
        return S_OK;
    return Forwarded(m_target->Initialize(m_stateFilePath));
}

HRESULT CEqualizerForwarder::RememberPath(BSTR xmlFilePath)
{
    // Copied before the member is touched, so running out of memory leaves the earlier path in
    // place. A null path is accepted and clears it.
    CComBSTR copy(xmlFilePath);
    if (xmlFilePath && copy.IsNull())
        return E_OUTOFMEMORY;
    m_stateFilePath = std::move(copy);
    return S_OK;
}

STDMETHODIMP CEqualizerForwarder::Initialize(BSTR xmlFilePath)
{
    HRESULT hr = RememberPath(xmlFilePath);
    if (FAILED(hr))
        return hr;
    return m_target ? Forwarded(m_target->Initialize(xmlFilePath)) : S_OK;
}

STDMETHODIMP CEqualizerForwarder::Serialize(BSTR xmlFilePath)
{
    HRESULT hr = RememberPath(xmlFilePath);
    if (FAILED(hr))
        return hr;
    return m_target ? Forwarded(m_target->Serialize(xmlFilePath)) : S_OK;
}

STDMETHODIMP CEqualizerForwarder::SetBand(FLOAT band, INT index)
{
    return m_target ? Forwarded(m_target->SetBand(band, index)) : S_OK;
}

STDMETHODIMP CEqualizerForwarder::get_Enable(LONG* pVal)
{
    if (!pVal)
        return E_POINTER;
    *pVal = 0;
    return m_target ? Forwarded(m_target->get_Enable(pVal)) : S_OK;
}

STDMETHODIMP CEqualizerForwarder::put_Enable(LONG newVal)
{
    return m_target ? Forwarded(m_target->put_Enable(newVal)) : S_OK;
}

STDMETHODIMP CEqualizerForwarder::get_Preamp(FLOAT* pVal)
{
    if (!pVal)
        return E_POINTER;
    *pVal = 0.0f;
    return m_target ? Forwarded(m_target->get_Preamp(pVal)) : S_OK;
}

STDMETHODIMP CEqualizerForwarder::put_Preamp(FLOAT newVal)
{
    return m_target ? Forwarded(m_target->put_Preamp(newVal)) : S_OK;
}

STDMETHODIMP CEqualizerForwarder::IsAlive(LONG* pAlive)
{
    if (!pAlive)
        return E_POINTER;
    *pAlive = m_target ? 1 : 0;
    return S_OK;
}
